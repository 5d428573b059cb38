// The WebKitGTK backend: windows with one web view each, the page origin and
// the IPC origin as custom schemes, and the framework's window, web-view,
// event, application and resource operations.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/app.h"
#include "fw/context.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace fw::gtk {

class Backend;

struct WindowRecord {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::set<std::string> listened_events;
  bool load_finished = false;
  // The last button press on the web view, for start_dragging.
  unsigned press_button = 0;
  double press_x_root = 0, press_y_root = 0;
  unsigned press_time = 0;
  int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
  bool always_on_top = false;
  Backend* backend = nullptr;
};

class Backend : public WindowSystem, public MainThread {
 public:
  Backend();
  ~Backend() override;

  // Initialises GTK; false when no display can be opened.
  static bool init_toolkit(std::string* error);

  // Builds the application and opens the configured windows. Does not block.
  Status start(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler);
  // Runs the event loop until the process ends (never returns normally).
  void run_loop();

  // WindowSystem
  void eval_in_webview(const std::string& label, std::string script) override;
  std::vector<std::string> webview_labels() const override;
  void exit(int code) override;
  // MainThread
  void post(std::function<void()> fn) override;

  // Creates a window with its web view from a window configuration.
  Result<WindowRecord*> create_window(const WindowConfig& config);
  WindowRecord* find(const std::string& label);
  const AppContext& context() const { return *context_; }
  const std::shared_ptr<AppHandle>& handle() const { return handle_; }
  App& app() { return *app_; }
  WebKitWebContext* web_context() const { return web_context_; }

  // Tests observe the exit instead of ending the process.
  void set_exit_hook_for_testing(std::function<void(int)> hook) { exit_hook_ = std::move(hook); }

  // Internal: called from GTK signal handlers.
  void on_window_destroyed(WindowRecord* record);
  bool on_delete_event(WindowRecord* record);
  void on_configure(WindowRecord* record);
  void handle_page_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);

 private:
  void register_modules();
  void window_op(const std::string& op, Invoke& invoke);
  void webview_op(const std::string& op, Invoke& invoke);
  void event_op(const std::string& op, Invoke& invoke);
  void app_op(const std::string& op, Invoke& invoke);
  void resources_op(const std::string& op, Invoke& invoke);
  void deliver_event(const std::string& event, const nlohmann::json& payload,
                     const std::vector<std::string>& targets);

  std::unique_ptr<AppContext> context_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::shared_ptr<AppHandle> handle_;
  std::unique_ptr<App> app_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::vector<std::unique_ptr<WindowRecord>> destroyed_;
  std::function<void(int)> exit_hook_;
  std::uint64_t event_seq_ = 0;
};

}  // namespace fw::gtk
