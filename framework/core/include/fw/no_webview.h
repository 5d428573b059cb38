// The backend of the Windows build, which has no web view: it starts, but
// no window can be created, so the application ends the way a failed start
// ends. Defined in the Windows build only.
#pragma once

#include "fw/backend.h"

namespace fw {

class NoWebViewBackend : public WindowBackend {
 public:
  Status start(PageProtocol& protocol) override;
  int run_loop() override { return 0; }
  void quit(int) override {}
  // Fails: "cannot create the web view of window "<label>": ...".
  Status create_window(const WindowConfig& config, const WindowStart& start) override;
  void destroy_window(const std::string&) override {}
  void minimize(const std::string&) override {}
  void set_maximized(const std::string&, bool) override {}
  void set_visible(const std::string&, bool) override {}
  void focus(const std::string&) override {}
  void set_always_on_top(const std::string&, bool) override {}
  void resize(const std::string&, int, int) override {}
  void move(const std::string&, int, int) override {}
  Status start_dragging(const std::string&) override;
  WindowState state(const std::string&) const override { return {}; }
  std::string title(const std::string&) const override { return {}; }
  int scale_factor(const std::string&) const override { return 1; }
  WindowRect geometry(const std::string&, bool) const override { return {}; }
  std::string theme() const override { return "light"; }
  void eval_script(const std::string&, const std::string&) override {}
  void finish_request(RequestId, PageResponse) override {}
  void post(std::function<void()> fn) override { fn(); }
};

}  // namespace fw
