#include "fw/gtk/backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw/page_api.h"
#include "json_parse.h"

namespace fw::gtk {
namespace {

constexpr const char* kFrameworkVersion = "1.0.0";

std::string data_folder(const char* xdg_var, const char* fallback, const std::string& identifier) {
  const char* v = std::getenv(xdg_var);
  std::string base;
  if (v && *v == '/') {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "/tmp") + fallback;
  }
  return base + "/" + identifier;
}

std::string json_text(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Finishes a scheme request with a status, headers and a body.
void finish_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                    std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) {
    soup_message_headers_append(h, k.c_str(), v.c_str());
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads the whole request body straight into `out`, sized from the
// Content-Length header when there is one, with room left for the JSON
// parser's padding so that no further copy is needed.
void read_body(WebKitURISchemeRequest* request, std::size_t expected, std::vector<std::uint8_t>& out) {
  out.clear();
  GInputStream* s = webkit_uri_scheme_request_get_http_body(request);
  if (!s) return;
  std::size_t chunk = 1 << 20;
  out.reserve((expected ? expected : chunk) + 64);
  std::size_t used = 0;
  for (;;) {
    if (out.size() < used + chunk) out.resize(std::max(used + chunk, expected + 64));
    gssize n = g_input_stream_read(s, out.data() + used, out.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  g_object_unref(s);
}

// Window sizes and positions from a page, in the range X11 and GTK carry.
bool is_extent(double v) { return std::isfinite(v) && v >= 1 && v <= G_MAXSHORT; }
bool is_coordinate(double v) { return std::isfinite(v) && v >= -G_MAXSHORT && v <= G_MAXSHORT; }

HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string label_arg(const Invoke& invoke) {
  if (!invoke.payload.is_raw() && invoke.payload.json().is_object()) {
    auto it = invoke.payload.json().find("label");
    if (it != invoke.payload.json().end() && it->is_string()) return it->get<std::string>();
  }
  return invoke.window_label;
}

WindowRecord* record_of(GtkWidget* w) {
  return static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(w), "fw-record"));
}

}  // namespace

Backend::Backend() = default;

Backend::~Backend() {
  // Detach the records first, so that the destroy handlers find nothing.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, rec] : windows) {
    if (rec->window) {
      g_object_set_data(G_OBJECT(rec->window), "fw-record", nullptr);
      if (rec->webview) g_object_set_data(G_OBJECT(rec->webview), "fw-record", nullptr);
      gtk_widget_destroy(rec->window);
    }
  }
  if (web_context_) g_object_unref(web_context_);
}

bool Backend::init_toolkit(std::string* error) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  const char* display = std::getenv("DISPLAY");
  if (error) *error = std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)");
  return false;
}

void Backend::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Backend::exit(int code) {
  if (exit_hook_) {
    exit_hook_(code);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

void Backend::eval_in_webview(const std::string& label, std::string script) {
  WindowRecord* r = find(label);
  if (!r || !r->webview) return;
  webkit_web_view_evaluate_javascript(r->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::vector<std::string> Backend::webview_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, rec] : windows_) out.push_back(label);
  return out;
}

WindowRecord* Backend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status Backend::start(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                      CommandHandler handler) {
  if (!context.page_server) return make_error("the application context has no page server");
  context_ = std::make_unique<AppContext>(std::move(context));
  runtime_ = std::make_unique<TaskRuntime>();
  handle_ = std::make_shared<AppHandle>(context_.get(), runtime_.get(), this, &system_path_resolver(), this);
  app_ = std::make_unique<App>(handle_, std::move(plugins), std::move(handler));
  register_modules();

  const std::string& id = context_->config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder("XDG_DATA_HOME", "/.local/share", id).c_str(), "base-cache-directory",
      data_folder("XDG_CACHE_HOME", "/.cache", id).c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  std::string page_scheme(kPageScheme), ipc_scheme(kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_secure(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(sm, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ipc_scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web_context_, page_scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Backend*>(self)->handle_page_request(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, ipc_scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Backend*>(self)->handle_ipc_request(r); }, this,
      nullptr);

  for (const auto& w : context_->config.windows) {
    if (!w.create) continue;
    auto r = create_window(w);
    if (!r) return make_error(r.error());
  }
  return ok_status();
}

void Backend::run_loop() {
  gtk_main();
  exit(0);
}

Result<WindowRecord*> Backend::create_window(const WindowConfig& cfg) {
  if (windows_.count(cfg.label)) return make_error("a window with the label " + cfg.label + " already exists");
  auto rec = std::make_unique<WindowRecord>();
  rec->label = cfg.label;
  rec->backend = this;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (std::string_view s : context_->page_api_scripts) {
    std::string src(s);
    WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  std::string label_script =
      "window.__SHELL__&&window.__SHELL__.__setLabel&&window.__SHELL__.__setLabel(" + json_text(cfg.label) + ");";
  WebKitUserScript* ls = webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, ls);
  webkit_user_script_unref(ls);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  rec->webview = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(rec->webview);
  webkit_settings_set_enable_javascript(settings, !cfg.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rec->window = win;
  g_object_set_data(G_OBJECT(win), "fw-record", rec.get());
  g_object_set_data(G_OBJECT(view), "fw-record", rec.get());
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
  gtk_window_set_deletable(GTK_WINDOW(win), cfg.closable);
  gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
  rec->always_on_top = cfg.always_on_top;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (cfg.min_width || cfg.min_height) {
      g.min_width = static_cast<int>(cfg.min_width.value_or(0));
      g.min_height = static_cast<int>(cfg.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      g.max_width = static_cast<int>(cfg.max_width.value_or(G_MAXSHORT));
      g.max_height = static_cast<int>(cfg.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  if (cfg.x && cfg.y) gtk_window_move(GTK_WINDOW(win), static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  else if (cfg.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  const IconRgba& icon = context_->default_window_icon;
  if (icon.rgba && icon.width && icon.height) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                             static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                             nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    g_object_unref(pb);
  }
  gtk_container_add(GTK_CONTAINER(win), view);

  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (WindowRecord* r = record_of(w)) r->backend->on_window_destroyed(r);
                   }),
                   nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     WindowRecord* r = record_of(w);
                     return r && r->backend->on_delete_event(r);
                   }),
                   nullptr);
  g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     if (WindowRecord* r = record_of(w)) r->backend->on_configure(r);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e, gpointer) -> gboolean {
                     if (WindowRecord* r = record_of(v)) {
                       r->press_button = e->button;
                       r->press_x_root = e->x_root;
                       r->press_y_root = e->y_root;
                       r->press_time = e->time;
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (WindowRecord* r = record_of(GTK_WIDGET(v))) {
                       if (ev == WEBKIT_LOAD_FINISHED) r->load_finished = true;
                       if (ev == WEBKIT_LOAD_STARTED) r->load_finished = false;
                       // Listeners belong to the document that registered them: a new
                       // document starts with none, so a close request is never held
                       // back for a page that no longer handles it.
                       if (ev == WEBKIT_LOAD_COMMITTED) r->listened_events.clear();
                     }
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     if (WindowRecord* r = record_of(GTK_WIDGET(v))) r->listened_events.clear();
                   }),
                   nullptr);
  // A file dropped on a page that does not take it must not navigate the
  // view away from the page; new windows are never opened by the page.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) -> gboolean {
                     if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
                         t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       WebKitNavigationAction* a =
                           webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
                       if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                           (uri && g_str_has_prefix(uri, "file:"))) {
                         webkit_policy_decision_ignore(d);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);

  std::string url = cfg.url;
  if (url.find("://") == std::string::npos) {
    url = std::string(kPageOrigin) + "/" + (url.empty() || url[0] != '/' ? url : url.substr(1));
  }
  WindowRecord* raw = rec.get();
  windows_.emplace(cfg.label, std::move(rec));
  webkit_web_view_load_uri(raw->webview, url.c_str());
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (cfg.visible) gtk_widget_show_all(win);
  else gtk_widget_show(view);
  return raw;
}

void Backend::on_window_destroyed(WindowRecord* record) {
  auto it = windows_.find(record->label);
  if (it == windows_.end()) return;
  record->window = nullptr;
  record->webview = nullptr;
  destroyed_.push_back(std::move(it->second));
  windows_.erase(it);
  if (windows_.empty()) {
    // The last window has closed: the loop and the process end with 0.
    exit(0);
  }
}

bool Backend::on_delete_event(WindowRecord* record) {
  // A page that listens for the close request decides itself.
  if (record->listened_events.count("window:close-requested")) {
    deliver_event("window:close-requested", nullptr, {record->label});
    return true;
  }
  return false;
}

void Backend::on_configure(WindowRecord* r) {
  int x, y, w, h;
  gtk_window_get_position(GTK_WINDOW(r->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(r->window), &w, &h);
  int scale = gtk_widget_get_scale_factor(r->window);
  if (w != r->last_w || h != r->last_h) {
    r->last_w = w, r->last_h = h;
    if (r->listened_events.count("window:resized"))
      deliver_event("window:resized", {{"width", w * scale}, {"height", h * scale}}, {r->label});
  }
  if (x != r->last_x || y != r->last_y) {
    r->last_x = x, r->last_y = y;
    if (r->listened_events.count("window:moved"))
      deliver_event("window:moved", {{"x", x * scale}, {"y", y * scale}}, {r->label});
  }
}

void Backend::handle_page_request(WebKitURISchemeRequest* request) {
  PageRequest req;
  req.url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.headers = request_headers(request);
  g_object_ref(request);
  const AppContext* ctx = context_.get();
  runtime_->spawn([this, ctx, request, req = std::move(req)] {
    PageResponse resp;
    try {
      resp = ctx->page_server(req);
    } catch (const std::exception&) {
      // Out of memory while decompressing, for instance: the page gets an
      // answer, never a request left open.
      resp = PageResponse{};
      resp.status = 500;
    }
    post([request, resp = std::move(resp)]() mutable {
      finish_request(request, resp.status, resp.headers, std::move(resp.body));
      g_object_unref(request);
    });
  });
}

void Backend::handle_ipc_request(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  HeaderList headers = request_headers(request);
  const std::string* origin_header = find_header(headers, "Origin");
  std::string allow_origin = origin_header ? *origin_header : std::string(kPageOrigin);
  HeaderList reply_headers = {{"Content-Type", "application/json"},
                              {"Access-Control-Allow-Origin", allow_origin},
                              {"Cache-Control", "no-store"}};

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowRecord* rec = view ? record_of(GTK_WIDGET(view)) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string prefix = std::string(kIpcOrigin) + "/";
  if (!rec || !method || std::strcmp(method, "POST") != 0 || uri.rfind(prefix, 0) != 0) {
    std::string msg = json_text("invalid IPC request");
    finish_request(request, 400, reply_headers, std::vector<std::uint8_t>(msg.begin(), msg.end()));
    return;
  }
  std::string rest = uri.substr(prefix.size());
  bool raw = false;
  if (auto q = rest.find('?'); q != std::string::npos) {
    raw = rest.substr(q + 1).find("raw=1") != std::string::npos;
    rest.resize(q);
  }

  Invoke invoke;
  invoke.command = percent_decode(rest);
  invoke.window_label = rec->label;
  invoke.webview_label = rec->label;
  invoke.app = handle_;
  // The Origin header is set by the web view and cannot be forged by a page.
  invoke.origin.url = origin_header ? *origin_header : "";
  invoke.origin.kind = (origin_header && *origin_header == kPageOrigin) ? OriginKind::Local : OriginKind::Remote;

  std::size_t expected = 0;
  if (const std::string* cl = find_header(headers, "Content-Length")) {
    expected = static_cast<std::size_t>(std::strtoull(cl->c_str(), nullptr, 10));
    if (expected > (std::size_t{1} << 31)) expected = 0;  // not trusted as a size
  }
  if (raw) {
    std::vector<std::uint8_t> body;
    read_body(request, expected, body);
    invoke.payload = InvokeBody::from_raw(std::move(body));
  } else {
    // A JSON body is no longer needed once parsed, so its buffer is kept for
    // the next request (they arrive on the main thread only).
    static std::vector<std::uint8_t> body;
    read_body(request, expected, body);
    auto parsed = parse_invoke_json(body);
    if (body.capacity() > kKeptBufferLimit) std::vector<std::uint8_t>().swap(body);
    if (!parsed) {
      std::string msg = json_text("invoke " + invoke.command + ": " + parsed.error());
      finish_request(request, 400, reply_headers, std::vector<std::uint8_t>(msg.begin(), msg.end()));
      return;
    }
    invoke.payload = InvokeBody::from_json(std::move(parsed.value()));
  }

  g_object_ref(request);
  invoke.responder = std::make_shared<Responder>(
      [this, request, reply_headers](bool resolved, std::string text) {
        post([request, reply_headers, resolved, text = std::move(text)]() mutable {
          std::vector<std::uint8_t> bytes(text.begin(), text.end());
          finish_request(request, resolved ? 200 : 400, reply_headers, std::move(bytes));
          g_object_unref(request);
        });
      });
  app_->dispatch(std::move(invoke));
}

void Backend::register_modules() {
  app_->register_module("window", [this](const std::string& op, Invoke& inv) { window_op(op, inv); });
  app_->register_module("webview", [this](const std::string& op, Invoke& inv) { webview_op(op, inv); });
  app_->register_module("event", [this](const std::string& op, Invoke& inv) { event_op(op, inv); });
  app_->register_module("app", [this](const std::string& op, Invoke& inv) { app_op(op, inv); });
  app_->register_module("resources", [this](const std::string& op, Invoke& inv) { resources_op(op, inv); });
}

void Backend::deliver_event(const std::string& event, const nlohmann::json& payload,
                            const std::vector<std::string>& targets) {
  nlohmann::json ev = {{"event", event}, {"payload", payload}, {"id", ++event_seq_}};
  std::string script = "window.__SHELL_IPC__&&window.__SHELL_IPC__.event(" + json_text(ev) + ")";
  for (auto& [label, rec] : windows_) {
    if (!targets.empty() && std::find(targets.begin(), targets.end(), label) == targets.end()) continue;
    if (!rec->listened_events.count(event)) continue;
    eval_in_webview(label, script);
  }
}

void Backend::event_op(const std::string& op, Invoke& inv) {
  const nlohmann::json& a = inv.payload.is_raw() ? nlohmann::json::object() : inv.payload.json();
  auto str = [&](const char* k) -> std::optional<std::string> {
    if (a.is_object() && a.contains(k) && a[k].is_string()) return a[k].get<std::string>();
    return std::nullopt;
  };
  auto event = str("event");
  if (!event || event->empty()) {
    inv.responder->reject_text("event: the argument `event` must be a non-empty text");
    return;
  }
  WindowRecord* self = find(inv.window_label);
  nlohmann::json payload = a.is_object() && a.contains("payload") ? a["payload"] : nlohmann::json();
  if (op == "listen") {
    if (self) self->listened_events.insert(*event);
    inv.responder->resolve(nullptr);
  } else if (op == "unlisten") {
    if (self) self->listened_events.erase(*event);
    inv.responder->resolve(nullptr);
  } else if (op == "emit") {
    deliver_event(*event, payload, {});
    inv.responder->resolve(nullptr);
  } else if (op == "emit_to") {
    auto target = str("target");
    if (!target) {
      inv.responder->reject_text("event: the argument `target` must be a window label");
      return;
    }
    deliver_event(*event, payload, {*target});
    inv.responder->resolve(nullptr);
  } else {
    inv.responder->reject_text(operation_not_supported_text("event:" + op));
  }
}

void Backend::app_op(const std::string& op, Invoke& inv) {
  const AppConfig& c = context_->config;
  if (op == "version") inv.responder->resolve(c.version);
  else if (op == "name") inv.responder->resolve(c.product_name);
  else if (op == "identifier") inv.responder->resolve(c.identifier);
  else if (op == "framework_version") inv.responder->resolve(kFrameworkVersion);
  else if (op == "supports_multiple_windows") inv.responder->resolve(true);
  else if (op == "bundle_type") inv.responder->resolve(nullptr);
  else inv.responder->reject_text(operation_not_supported_text("app:" + op));
}

void Backend::resources_op(const std::string& op, Invoke& inv) {
  if (op != "close") {
    inv.responder->reject_text(operation_not_supported_text("resources:" + op));
    return;
  }
  const nlohmann::json& a = inv.payload.is_raw() ? nlohmann::json::object() : inv.payload.json();
  if (!a.is_object() || !a.contains("rid") || !a["rid"].is_number_unsigned()) {
    inv.responder->reject_text("resources: the argument `rid` must be a resource handle");
    return;
  }
  const std::uint64_t rid = a["rid"].get<std::uint64_t>();
  if (rid <= UINT32_MAX && handle_->resources().close(static_cast<std::uint32_t>(rid))) inv.responder->resolve(nullptr);
  else inv.responder->reject_text("resources: no resource with this handle");
}

void Backend::webview_op(const std::string& op, Invoke& inv) {
  const nlohmann::json& a = inv.payload.is_raw() ? nlohmann::json::object() : inv.payload.json();
  if (op == "get_all_webviews") {
    inv.responder->resolve(webview_labels());
    return;
  }
  if (op != "create_webview_window") {
    inv.responder->reject_text(operation_not_supported_text("webview:" + op));
    return;
  }
  if (!a.is_object() || !a.contains("label") || !a["label"].is_string()) {
    inv.responder->reject_text("webview: the argument `label` must be a text");
    return;
  }
  WindowConfig cfg;
  cfg.label = a["label"].get<std::string>();
  const nlohmann::json o = a.contains("options") && a["options"].is_object() ? a["options"] : nlohmann::json::object();
  auto num = [&](const char* k) -> std::optional<double> {
    if (o.contains(k) && o[k].is_number()) return o[k].get<double>();
    return std::nullopt;
  };
  auto flag = [&](const char* k, bool def) { return o.contains(k) && o[k].is_boolean() ? o[k].get<bool>() : def; };
  cfg.url = o.contains("url") && o["url"].is_string() ? o["url"].get<std::string>() : "index.html";
  if (cfg.url.find("://") != std::string::npos && cfg.url.rfind(std::string(kPageOrigin), 0) != 0) {
    inv.responder->reject_text("webview: only pages of the application can be opened");
    return;
  }
  cfg.title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : cfg.label;
  cfg.width = num("width").value_or(800);
  cfg.height = num("height").value_or(600);
  cfg.min_width = num("minWidth");
  cfg.min_height = num("minHeight");
  cfg.x = num("x");
  cfg.y = num("y");
  for (const auto& [key, value] : {std::pair{"width", std::optional<double>(cfg.width)},
                                   std::pair{"height", std::optional<double>(cfg.height)},
                                   std::pair{"minWidth", cfg.min_width}, std::pair{"minHeight", cfg.min_height}}) {
    if (value && !is_extent(*value)) {
      inv.responder->reject_text(std::string("webview: the option `") + key + "` must be a size from 1 to 32767");
      return;
    }
  }
  if ((cfg.x && !is_coordinate(*cfg.x)) || (cfg.y && !is_coordinate(*cfg.y))) {
    inv.responder->reject_text("webview: the options `x` and `y` must be numbers from -32767 to 32767");
    return;
  }
  cfg.decorations = flag("decorations", true);
  cfg.resizable = flag("resizable", true);
  cfg.always_on_top = flag("alwaysOnTop", false);
  cfg.visible = flag("visible", true);
  cfg.skip_taskbar = flag("skipTaskbar", false);
  cfg.center = flag("center", false);
  auto r = create_window(cfg);
  if (!r) inv.responder->reject_text(r.error());
  else inv.responder->resolve(nullptr);
}

void Backend::window_op(const std::string& op, Invoke& inv) {
  if (op == "get_all_windows") {
    inv.responder->resolve(webview_labels());
    return;
  }
  std::string label = label_arg(inv);
  WindowRecord* r = find(label);
  if (!r || !r->window) {
    inv.responder->reject_text("window: no window with the label " + label);
    return;
  }
  GtkWindow* w = GTK_WINDOW(r->window);
  GdkWindow* gw = gtk_widget_get_window(r->window);
  GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  int scale = gtk_widget_get_scale_factor(r->window);
  const nlohmann::json& a = inv.payload.is_raw() ? nlohmann::json::object() : inv.payload.json();
  auto& resp = *inv.responder;

  if (op == "minimize") { gtk_window_iconify(w); resp.resolve(nullptr); }
  else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
    resp.resolve(nullptr);
  }
  else if (op == "maximize") { gtk_window_maximize(w); resp.resolve(nullptr); }
  else if (op == "unmaximize") { gtk_window_unmaximize(w); resp.resolve(nullptr); }
  else if (op == "close") {
    // Like the system's close button: a close request the page may handle.
    resp.resolve(nullptr);
    if (!on_delete_event(r)) gtk_widget_destroy(r->window);
  }
  else if (op == "destroy") { resp.resolve(nullptr); gtk_widget_destroy(r->window); }
  else if (op == "show") { gtk_widget_show_all(r->window); resp.resolve(nullptr); }
  else if (op == "hide") { gtk_widget_hide(r->window); resp.resolve(nullptr); }
  else if (op == "set_focus") { gtk_window_present(w); resp.resolve(nullptr); }
  else if (op == "is_visible") resp.resolve(static_cast<bool>(gtk_widget_get_visible(r->window)));
  else if (op == "is_maximized") resp.resolve(static_cast<bool>(gtk_window_is_maximized(w)));
  else if (op == "is_minimized") resp.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  else if (op == "is_fullscreen") resp.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  else if (op == "is_focused") resp.resolve(static_cast<bool>(gtk_window_is_active(w)));
  else if (op == "is_decorated") resp.resolve(static_cast<bool>(gtk_window_get_decorated(w)));
  else if (op == "is_resizable") resp.resolve(static_cast<bool>(gtk_window_get_resizable(w)));
  else if (op == "is_maximizable" || op == "is_minimizable") resp.resolve(true);
  else if (op == "is_closable") resp.resolve(static_cast<bool>(gtk_window_get_deletable(w)));
  else if (op == "is_enabled") resp.resolve(static_cast<bool>(gtk_widget_get_sensitive(r->window)));
  else if (op == "is_always_on_top") resp.resolve(r->always_on_top);
  else if (op == "title") resp.resolve(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  else if (op == "scale_factor") resp.resolve(static_cast<double>(scale));
  else if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    resp.resolve(dark ? "dark" : "light");
  }
  else if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    if (gw) {
      if (op == "outer_position") { GdkRectangle f; gdk_window_get_frame_extents(gw, &f); x = f.x; y = f.y; }
      else gdk_window_get_origin(gw, &x, &y);
    } else gtk_window_get_position(w, &x, &y);
    resp.resolve({{"x", x * scale}, {"y", y * scale}});
  }
  else if (op == "outer_size" || op == "inner_size") {
    int width = 0, height = 0;
    if (gw && op == "outer_size") { GdkRectangle f; gdk_window_get_frame_extents(gw, &f); width = f.width; height = f.height; }
    else gtk_window_get_size(w, &width, &height);
    resp.resolve({{"width", width * scale}, {"height", height * scale}});
  }
  else if (op == "set_always_on_top") {
    bool v = a.is_object() && a.contains("value") && a["value"].is_boolean() && a["value"].get<bool>();
    gtk_window_set_keep_above(w, v);
    r->always_on_top = v;
    resp.resolve(nullptr);
  }
  else if (op == "set_size" || op == "set_position") {
    const nlohmann::json v = a.is_object() && a.contains("value") ? a["value"] : nlohmann::json();
    if (!v.is_object()) { resp.reject_text("window: the argument `value` must be an object"); return; }
    // Sizes and positions arrive as {type: "Logical"|"Physical", width/height or x/y}.
    bool physical = v.contains("type") && v["type"] == "Physical";
    double div = physical ? scale : 1;
    if (op == "set_size") {
      if (!v.contains("width") || !v["width"].is_number() || !v.contains("height") || !v["height"].is_number()) {
        resp.reject_text("window: a size needs width and height"); return;
      }
      const double width = v["width"].get<double>() / div, height = v["height"].get<double>() / div;
      if (!is_extent(width) || !is_extent(height)) {
        resp.reject_text("window: a size must be from 1 to 32767"); return;
      }
      gtk_window_resize(w, static_cast<int>(width), static_cast<int>(height));
    } else {
      if (!v.contains("x") || !v["x"].is_number() || !v.contains("y") || !v["y"].is_number()) {
        resp.reject_text("window: a position needs x and y"); return;
      }
      const double x = v["x"].get<double>() / div, y = v["y"].get<double>() / div;
      if (!is_coordinate(x) || !is_coordinate(y)) {
        resp.reject_text("window: a position must be from -32767 to 32767"); return;
      }
      gtk_window_move(w, static_cast<int>(x), static_cast<int>(y));
    }
    resp.resolve(nullptr);
  }
  else if (op == "start_dragging") {
    if (r->press_button == 0) { resp.reject_text("window: no pointer press to drag with"); return; }
    gtk_window_begin_move_drag(w, static_cast<gint>(r->press_button), static_cast<gint>(r->press_x_root),
                               static_cast<gint>(r->press_y_root), r->press_time);
    resp.resolve(nullptr);
  }
  else resp.reject_text(operation_not_supported_text("window:" + op));
}

}  // namespace fw::gtk

namespace fw {

Status Builder::run(AppContext context) {
  std::string error;
  if (!gtk::Backend::init_toolkit(&error)) {
    std::fprintf(stderr, "fatal error: Failed to setup app: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  static gtk::Backend* backend = new gtk::Backend();  // lives until the process ends
  auto started = backend->start(std::move(context), std::move(plugins_), std::move(handler_));
  if (!started) {
    std::fprintf(stderr, "fatal error: Failed to setup app: %s\n", started.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  backend->run_loop();
  return ok_status();
}

}  // namespace fw
