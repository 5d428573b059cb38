// An in-process harness over the real WebKitGTK backend for end-to-end
// tests: it starts an application without taking over the process, runs
// scripts in its pages and waits on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/gtk/backend.h"

namespace fw::gtk::testing {

class Harness {
 public:
  Harness();
  ~Harness();

  // False when GTK cannot open a display.
  static bool display_available();

  Status start(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins = {},
               CommandHandler handler = nullptr);
  // Waits until the page of the window has finished loading.
  bool wait_loaded(const std::string& label, int timeout_ms = 30000);
  // Runs `body` as the body of an async JavaScript function in the page of
  // the window and returns its result as JSON, or the error text.
  Result<nlohmann::json> call_js(const std::string& label, const std::string& body, int timeout_ms = 30000);
  // Runs the main loop until cond() holds or the time runs out.
  bool pump_until(const std::function<bool()>& cond, int timeout_ms);
  void pump_for(int ms);

  Backend& backend() { return *backend_; }
  PageProtocol& protocol() { return *protocol_; }
  // The exit code the application asked for, if it did.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<PageProtocol> protocol_;
  std::optional<int> exit_code_;
};

}  // namespace fw::gtk::testing
