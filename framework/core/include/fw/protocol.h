// The framework's page protocol, toolkit-free: the application built from
// its context, the windows it opened, their pages' event listeners, the
// close-request rule, the page-origin and IPC requests, and the framework's
// operations (see operations.h). A backend (backend.h) reports what happens
// to its windows here, on its main thread, and carries out what the
// protocol asks of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/app.h"
#include "fw/backend.h"
#include "fw/context.h"
#include "fw/ipc.h"

namespace fw {

// One request to the IPC origin as the backend received it.
struct IpcRequest {
  std::string url;     // the full request URL
  std::string method;  // empty when the toolkit gave none
  HeaderList headers;
  // The label of the calling window; empty when the calling view is none of
  // the protocol's windows.
  std::string window_label;
};

class PageProtocol : public WindowSystem {
 public:
  PageProtocol(WindowBackend& backend, AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
               CommandHandler handler);
  ~PageProtocol() override;
  PageProtocol(const PageProtocol&) = delete;
  PageProtocol& operator=(const PageProtocol&) = delete;

  // Opens the windows of the configuration that are marked for creation.
  Status open_configured_windows();
  // Creates a window with its web view on the page its configuration names.
  Status create_window(const WindowConfig& config);
  bool has_window(const std::string& label) const { return windows_.count(label) > 0; }
  // Whether the current document of the window listens for the event.
  bool listens(const std::string& label, const std::string& event) const;

  // What the backend reports (main thread).
  void window_destroyed(const std::string& label);
  // The system (or the page) asks to close the window. True when the page
  // takes the request and the window stays; false lets it close.
  bool close_requested(const std::string& label);
  // A new document started in the window (a navigation committed, or the
  // page's process ended): listeners belong to the document that registered
  // them, so the window has none.
  void document_started(const std::string& label);
  // The window's place or size may have changed (logical pixels).
  void window_configured(const std::string& label, const WindowRect& rect, int scale);
  // A request for the page origin: answered from the task runtime.
  void page_request(RequestId id, PageRequest request);
  // A request for the IPC origin: one invoke of a command.
  void ipc_request(RequestId id, const IpcRequest& request, const BodyReader& body);

  // WindowSystem: scripts and events for the application handle.
  void eval_in_webview(const std::string& label, std::string script) override;
  std::vector<std::string> webview_labels() const override;
  void exit(int code) override;
  void deliver_event(const std::string& event, const nlohmann::json& payload,
                     const std::vector<std::string>& targets) override;

  WindowBackend& backend() const { return backend_; }
  const AppContext& context() const { return *context_; }
  const std::shared_ptr<AppHandle>& handle() const { return handle_; }
  App& app() { return *app_; }

  // Each window's record: the listeners of its current document and the
  // last place and size reported to them.
  struct WindowEntry {
    std::set<std::string> listened_events;
    std::optional<WindowRect> last;
  };
  WindowEntry* window(const std::string& label);

 private:
  void answer_ipc(RequestId id, int status, const HeaderList& headers, std::string text);

  WindowBackend& backend_;
  // Cleared when the protocol goes, so that work posted to the main thread
  // that runs later finds no backend to answer through.
  std::shared_ptr<WindowBackend*> live_backend_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::shared_ptr<AppHandle> handle_;
  std::unique_ptr<App> app_;
  std::map<std::string, WindowEntry> windows_;
  std::uint64_t event_seq_ = 0;
  // The body of the last JSON invoke, kept for the next one (main thread only).
  std::vector<std::uint8_t> json_body_;
};

}  // namespace fw
