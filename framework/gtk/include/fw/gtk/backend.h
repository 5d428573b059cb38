// The WebKitGTK backend of the toolkit seam: GTK windows with one web view
// each, the page origin and the IPC origin as custom schemes, and the GTK
// signals reported to the core's page protocol.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fw/backend.h"
#include "fw/protocol.h"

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
  bool load_finished = false;
  // The last button press on the web view, for start_dragging; `held` while
  // its button is down.
  unsigned press_button = 0;
  double press_x = 0, press_y = 0;  // in the web view
  double press_x_root = 0, press_y_root = 0;
  unsigned press_time = 0;
  bool held = false;
  // The page asked to drag with this press: the move starts once the
  // pointer has passed the drag threshold with the button still down, so
  // that a double click reaches the page whole.
  bool drag_armed = false;
  bool always_on_top = false;
  bool maximizable = true, minimizable = true;
  Backend* backend = nullptr;
};

class Backend : public WindowBackend {
 public:
  Backend();
  ~Backend() override;

  // Initialises GTK; false when no display can be opened.
  static bool init_toolkit(std::string* error);

  // WindowBackend
  Status start(PageProtocol& protocol) override;
  int run_loop() override;
  void quit(int code) override;
  Status create_window(const WindowConfig& config, const WindowStart& start) override;
  void destroy_window(const std::string& label) override;
  void minimize(const std::string& label) override;
  void set_maximized(const std::string& label, bool maximized) override;
  void set_visible(const std::string& label, bool visible) override;
  void focus(const std::string& label) override;
  void set_always_on_top(const std::string& label, bool on_top) override;
  void resize(const std::string& label, int width, int height) override;
  void move(const std::string& label, int x, int y) override;
  Status start_dragging(const std::string& label) override;
  WindowState state(const std::string& label) const override;
  std::string title(const std::string& label) const override;
  int scale_factor(const std::string& label) const override;
  WindowRect geometry(const std::string& label, bool outer) const override;
  std::string theme() const override;
  void eval_script(const std::string& label, const std::string& script) override;
  void finish_request(RequestId id, PageResponse response) override;
  // MainThread
  void post(std::function<void()> fn) override;

  WindowRecord* find(const std::string& label);
  const WindowRecord* find(const std::string& label) const;
  WebKitWebContext* web_context() const { return web_context_; }
  // The protocol the backend reports to (null before start and after detach).
  PageProtocol* protocol() const { return protocol_; }

  // Tests run without the event loop: quit calls the hook instead.
  void set_quit_hook_for_testing(std::function<void(int)> hook) { quit_hook_ = std::move(hook); }
  // Stops reporting to the protocol (before the protocol goes).
  void detach() { protocol_ = nullptr; }

  // Internal: called from GTK signal handlers.
  void on_window_destroyed(WindowRecord* record);
  bool on_delete_event(WindowRecord* record);
  void on_configure(WindowRecord* record);
  void on_document_started(WindowRecord* record);
  void on_pointer_moved(WindowRecord* record, double x, double y, double x_root, double y_root, unsigned time,
                        bool button_down);
  void handle_page_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);

 private:
  RequestId keep_request(WebKitURISchemeRequest* request);

  PageProtocol* protocol_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::vector<std::unique_ptr<WindowRecord>> destroyed_;
  std::map<RequestId, WebKitURISchemeRequest*> requests_;
  RequestId next_request_ = 1;
  std::function<void(int)> quit_hook_;
  int exit_code_ = 0;
  bool in_loop_ = false;
  bool quit_requested_ = false;
};

}  // namespace fw::gtk
