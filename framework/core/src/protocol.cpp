/*
 * Connects a window backend to the application. The protocol owns the context, the task runtime,
 * the shared AppHandle and the App, and keeps one WindowEntry per window label listing the events
 * that window's page listens for. The backend reports window signals and scheme requests here.
 * Page requests run on the runtime's worker threads, while IPC requests are parsed on the main
 * thread and dispatched to the App. Answers produced on other threads are posted back to the main
 * thread and reach the backend through live_backend_, which the destructor nulls so that late
 * answers are dropped.
 */
#include "fw/protocol.h"

#include <algorithm>
#include <exception>

#include "fw/operations.h"
#include "fw/page_api.h"
#include "fw/paths.h"

namespace fw {

// live_backend_ is shared with every posted callback, so each callback can tell whether the
// protocol still exists when it runs on the main thread.
PageProtocol::PageProtocol(WindowBackend& backend, AppContext context,
                           std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler)
    : backend_(backend),
      live_backend_(std::make_shared<WindowBackend*>(&backend)),
      context_(std::make_unique<AppContext>(std::move(context))),
      runtime_(std::make_unique<TaskRuntime>()) {
  // The handle holds raw pointers to members of this object, so it is built only after context_
  // and runtime_ exist.
  handle_ =
      std::make_shared<AppHandle>(context_.get(), runtime_.get(), &backend_, &system_path_resolver(), this);
  app_ = std::make_unique<App>(handle_, std::move(plugins), std::move(handler));
  register_operations(*this);
}

// Nulling the shared pointer makes callbacks already queued on the main thread skip
// finish_request.
PageProtocol::~PageProtocol() {
  *live_backend_ = nullptr;
  handle_->set_windows(nullptr);
}

Status PageProtocol::open_configured_windows() {
  // Checked up front because page_request calls page_server without testing it.
  if (!context_->page_server) return make_error("the application context has no page server");
  for (const auto& w : context_->config.windows) {
    if (!w.create) continue;
    auto r = create_window(w);
    // Stops at the first failure, and windows created before it stay open.
    if (!r) return r;
  }
  return ok_status();
}

Status PageProtocol::create_window(const WindowConfig& config) {
  if (windows_.count(config.label))
    return make_error("a window with the label " + config.label + " already exists");
  WindowStart start;
  start.url = config.url;
  // A URL without a scheme is taken as a path on the page origin: "index.html" and "/index.html"
  // both become kPageOrigin + "/index.html".
  if (start.url.find("://") == std::string::npos) {
    start.url = std::string(kPageOrigin) + "/" +
                (start.url.empty() || start.url[0] != '/' ? start.url : start.url.substr(1));
  }
  start.scripts = context_->page_api_scripts;
  // The page API learns its window's label before the page's first script.
  std::string label_script = page_api_call(kPageApiObject, "__setLabel", {config.label});
  start.scripts.push_back(label_script);
  // The label is taken before the backend call and released when that call fails, so a failed
  // creation leaves no entry.
  windows_.emplace(config.label, WindowEntry{});
  Status created = backend_.create_window(config, start);
  if (!created) windows_.erase(config.label);
  return created;
}

PageProtocol::WindowEntry* PageProtocol::window(const std::string& label) {
  auto it = windows_.find(label);
  // The pointer stays valid until the entry is erased.
  return it == windows_.end() ? nullptr : &it->second;
}

bool PageProtocol::listens(const std::string& label, const std::string& event) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.listened_events.count(event) > 0;
}

void PageProtocol::window_destroyed(const std::string& label) {
  // An unknown label returns early, so a repeated destroy report cannot quit twice.
  if (!windows_.erase(label)) return;
  // The last window has closed: the loop and the process end with 0.
  if (windows_.empty()) backend_.quit(0);
}

bool PageProtocol::close_requested(const std::string& label) {
  // A page that listens for the close request decides itself.
  if (!listens(label, "window:close-requested")) return false;
  deliver_event("window:close-requested", nullptr, {label});
  return true;
}

void PageProtocol::document_started(const std::string& label) {
  // A new document has registered no listeners yet, so no events are sent to it until it
  // subscribes again.
  if (WindowEntry* w = window(label)) w->listened_events.clear();
}

void PageProtocol::window_configured(const std::string& label, const WindowRect& rect, int scale) {
  WindowEntry* w = window(label);
  if (!w) return;
  // With no previous rect, the comparison is against a zero rect: a first report of 800x600 at
  // (0,0) sends only window:resized.
  WindowRect last = w->last.value_or(WindowRect{});
  w->last = rect;
  if (rect.width != last.width || rect.height != last.height) {
    // Sizes and positions are sent multiplied by the scale, so a width of 800 at scale 2 arrives
    // as 1600.
    if (listens(label, "window:resized"))
      deliver_event("window:resized", {{"width", rect.width * scale}, {"height", rect.height * scale}},
                    {label});
  }
  if (rect.x != last.x || rect.y != last.y) {
    if (listens(label, "window:moved"))
      deliver_event("window:moved", {{"x", rect.x * scale}, {"y", rect.y * scale}}, {label});
  }
}

void PageProtocol::deliver_event(const std::string& event, const nlohmann::json& payload,
                                 const std::vector<std::string>& targets) {
  // One id is used per event, even when no window receives it.
  nlohmann::json ev = {{"event", event}, {"payload", payload}, {"id", ++event_seq_}};
  std::string script = page_api_call(kPageIpcObject, "event", {ev});
  for (const auto& [label, entry] : windows_) {
    // An empty target list means every window.
    if (!targets.empty() && std::find(targets.begin(), targets.end(), label) == targets.end()) continue;
    // Only windows whose page listens for this event get the script.
    if (!entry.listened_events.count(event)) continue;
    backend_.eval_script(label, script);
  }
}

void PageProtocol::eval_in_webview(const std::string& label, std::string script) {
  // Labels of unknown windows are ignored.
  if (windows_.count(label)) backend_.eval_script(label, script);
}

std::vector<std::string> PageProtocol::webview_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, entry] : windows_) out.push_back(label);
  return out;
}

void PageProtocol::exit(int code) {
  backend_.quit(code);
}

void PageProtocol::page_request(RequestId id, PageRequest request) {
  const AppContext* ctx = context_.get();
  std::shared_ptr<WindowBackend*> live = live_backend_;
  MainThread* main = &backend_;
  // page_server runs on a worker thread. Its answer is handed back through post, so finish_request
  // is only called on the main thread.
  runtime_->spawn([ctx, id, live, main, request = std::move(request)] {
    PageResponse resp;
    try {
      resp = ctx->page_server(request);
    } catch (const std::exception&) {
      // Out of memory while decompressing, for instance: the page gets an
      // answer, never a request left open.
      resp = PageResponse{};
      // Only std::exception is caught; the page gets a 500 with an empty body instead.
      resp.status = 500;
    }
    main->post([live, id, resp = std::move(resp)]() mutable {
      // A null pointer means the protocol is gone, and the answer is dropped.
      if (*live) (*live)->finish_request(id, std::move(resp));
    });
  });
}

void PageProtocol::answer_ipc(RequestId id, int status, const HeaderList& headers, std::string text) {
  PageResponse resp;
  resp.status = status;
  resp.headers = headers;
  resp.body.assign(text.begin(), text.end());
  // Finishes at once on the calling thread, which here is the main thread.
  backend_.finish_request(id, std::move(resp));
}

void PageProtocol::ipc_request(RequestId id, const IpcRequest& request, const BodyReader& body) {
  const std::string* origin_header = find_header(request.headers, "Origin");
  HeaderList reply_headers = ipc_reply_headers(origin_header);
  auto target = parse_ipc_url(request.url);
  // Rejected with 400 when the request comes from no known window, is not a POST, or its URL names
  // no command.
  if (request.window_label.empty() || !windows_.count(request.window_label) || request.method != "POST" ||
      !target) {
    answer_ipc(id, 400, reply_headers, nlohmann::json("invalid IPC request").dump());
    return;
  }

  Invoke invoke;
  invoke.command = std::move(target->command);
  invoke.window_label = request.window_label;
  // Each window has one web view, so both labels are the same.
  invoke.webview_label = request.window_label;
  invoke.app = handle_;
  invoke.origin = call_origin(origin_header);

  // The size announced in the headers is passed along with the reader to read_request_body.
  std::size_t expected = announced_body_size(request.headers);
  if (target->raw) {
    std::vector<std::uint8_t> bytes;
    read_request_body(body, expected, bytes);
    invoke.payload = InvokeBody::from_raw(std::move(bytes));
  } else {
    // A JSON body is no longer needed once parsed, so its buffer is kept for
    // the next request (they arrive on the main thread only).
    read_request_body(body, expected, json_body_);
    auto parsed = parse_invoke_json(json_body_);
    // A buffer that has grown beyond kKeptBufferLimit is released, so one large request does not
    // hold its memory.
    if (json_body_.capacity() > kKeptBufferLimit) std::vector<std::uint8_t>().swap(json_body_);
    if (!parsed) {
      // The replace error handler keeps dump from throwing when the command or the error text
      // holds invalid UTF-8.
      std::string msg = nlohmann::json("invoke " + invoke.command + ": " + parsed.error())
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      answer_ipc(id, 400, reply_headers, std::move(msg));
      return;
    }
    invoke.payload = InvokeBody::from_json(std::move(parsed.value()));
  }

  std::shared_ptr<WindowBackend*> live = live_backend_;
  MainThread* main = &backend_;
  // The responder may be called from any thread. It only posts, and the response is built on the
  // main thread.
  invoke.responder =
      std::make_shared<Responder>([live, main, id, reply_headers](bool resolved, std::string text) {
        main->post([live, id, reply_headers, resolved, text = std::move(text)]() mutable {
          if (!*live) return;
          PageResponse resp;
          // A resolved call maps to 200 and a rejection to 400; both carry the same reply headers
          // as the request's error answers.
          resp.status = resolved ? 200 : 400;
          resp.headers = reply_headers;
          resp.body.assign(text.begin(), text.end());
          (*live)->finish_request(id, std::move(resp));
        });
      });
  app_->dispatch(std::move(invoke));
}

}  // namespace fw
