/*
 * Implements the window backend on GTK 3 and WebKitGTK. start opens the toolkit, builds a web
 * context with per-application data folders and registers the page and IPC schemes; it must run
 * before create_window, which reads the protocol's context. Each window's WindowRecord lives in
 * windows_ by label and is also attached to its GTK window and web view under "fw-record", so the
 * capture-less signal handlers can find it; a destroyed record moves to destroyed_ and stays
 * allocated. Scheme requests are kept under increasing RequestIds until finish_request answers
 * them, and the button, motion and start_dragging code together turn a page's drag request into a
 * window move.
 */
#include "fw/gtk/backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace fw::gtk {
namespace {

// The XDG variable counts only when it holds an absolute path; otherwise HOME plus the fallback is
// used. With HOME=/home/u, "/.local/share" and identifier "app", the result is
// /home/u/.local/share/app; /tmp replaces an unset HOME.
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

// Finishes a scheme request with a status, headers and a body.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                           std::vector<std::uint8_t> body) {
  // The body moves to the heap and is freed by the GBytes free function, so the bytes live as long
  // as the stream reading them.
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
    // Header names are compared without case, and a Content-Type header also sets the response's
    // content type.
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop this function's own references after the response has been handed to the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  // A request without headers gives an empty list.
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

WindowRecord* record_of(GtkWidget* w) {
  // Gives null for widgets whose record was detached, as the destructor does before destroying
  // them.
  return static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(w), "fw-record"));
}

GtkWindow* window_of(const WindowRecord* r) {
  return r && r->window ? GTK_WINDOW(r->window) : nullptr;
}

// The window-manager functions the window offers: maximize and minimize are
// left out where the configuration says so, close where it is not closable.
void apply_functions(WindowRecord* r) {
  // There is no GdkWindow before the window is realized, which is why this also runs from the
  // realize handler.
  GdkWindow* gw = gtk_widget_get_window(r->window);
  if (!gw) return;
  int removed = 0;
  if (!r->maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!r->minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!gtk_window_get_deletable(GTK_WINDOW(r->window))) removed |= GDK_FUNC_CLOSE;
  // With GDK_FUNC_ALL set, the other bits name functions to remove. A non-maximizable window
  // therefore gets every function except maximize.
  if (removed) gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

}  // namespace

Backend::Backend() = default;

Backend::~Backend() {
  // Cleared first, so no handler reports to a protocol that may already be gone.
  protocol_ = nullptr;
  // Detach the records first, so that the destroy handlers find nothing.
  auto windows = std::move(windows_);
  // windows_ is emptied and each record's widget data is cleared before any widget is destroyed,
  // so the destroy handlers find nothing and do nothing.
  windows_.clear();
  for (auto& [label, rec] : windows) {
    if (rec->window) {
      g_object_set_data(G_OBJECT(rec->window), "fw-record", nullptr);
      if (rec->webview) g_object_set_data(G_OBJECT(rec->webview), "fw-record", nullptr);
      gtk_widget_destroy(rec->window);
    }
  }
  // Requests still open get an error rather than no answer.
  for (auto& [id, request] : requests_) {
    // Each kept request gets a cancellation error, and the reference taken in keep_request is
    // released.
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the application has ended");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    g_object_unref(request);
  }
  if (web_context_) g_object_unref(web_context_);
}

bool Backend::init_toolkit(std::string* error) {
  // gtk_init_check returns false when no display can be opened, instead of exiting.
  if (gtk_init_check(nullptr, nullptr)) return true;
  const char* display = std::getenv("DISPLAY");
  if (error) *error = std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)");
  return false;
}

void Backend::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // The function runs once on the default main context and is deleted by the destroy notify. When
  // the caller already owns that context, GLib calls it right away.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

Status Backend::start(PageProtocol& protocol) {
  std::string error;
  // protocol_ stays null when the toolkit fails, so the scheme handlers would answer 503.
  if (!init_toolkit(&error)) return make_error(error);
  protocol_ = &protocol;

  const std::string& id = protocol.context().config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder("XDG_DATA_HOME", "/.local/share", id).c_str(),
      "base-cache-directory", data_folder("XDG_CACHE_HOME", "/.cache", id).c_str(), nullptr);
  // The context keeps its own reference to the data manager, so this one is dropped.
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  std::string page_scheme(kPageScheme), ipc_scheme(kIpcScheme);
  // Both schemes are marked secure and CORS-enabled, so pages on the page origin can make requests
  // to the IPC origin.
  webkit_security_manager_register_uri_scheme_as_secure(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(sm, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ipc_scheme.c_str());
  // Requests on either scheme reach the handlers below, with this backend as user data.
  webkit_web_context_register_uri_scheme(
      web_context_, page_scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Backend*>(self)->handle_page_request(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, ipc_scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Backend*>(self)->handle_ipc_request(r); },
      this, nullptr);
  return ok_status();
}

int Backend::run_loop() {
  // An exit asked for before the loop started (during start-up) ends it at once.
  if (quit_requested_) return exit_code_;
  in_loop_ = true;
  gtk_main();
  in_loop_ = false;
  return exit_code_;
}

void Backend::quit(int code) {
  // With the hook set, no exit code is stored and the loop state is left as it is.
  if (quit_hook_) {
    quit_hook_(code);
    return;
  }
  exit_code_ = code;
  quit_requested_ = true;
  // gtk_main_quit is called only inside gtk_main; otherwise quit_requested_ makes run_loop return
  // at once.
  if (in_loop_) gtk_main_quit();
}

WindowRecord* Backend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

const WindowRecord* Backend::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status Backend::create_window(const WindowConfig& cfg, const WindowStart& start) {
  // Rejects a duplicate label before any widget is made.
  if (windows_.count(cfg.label))
    return make_error("a window with the label " + cfg.label + " already exists");
  GdkRGBA background{};
  // The colour is parsed before any object is created, so a bad colour returns with nothing to
  // clean up.
  if (cfg.background_color && !gdk_rgba_parse(&background, cfg.background_color->c_str())) {
    return make_error("window " + cfg.label + ": the background colour " + *cfg.background_color +
                      " is not a CSS colour");
  }
  auto rec = std::make_unique<WindowRecord>();
  rec->label = cfg.label;
  rec->backend = this;
  rec->maximizable = cfg.maximizable;
  rec->minimizable = cfg.minimizable;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Scripts run at document start in every frame, in the order given. The label script, which the
  // protocol adds last, therefore runs after the page API scripts.
  for (std::string_view s : start.scripts) {
    std::string src(s);
    WebKitUserScript* us =
        webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm, nullptr));
  // The web view holds the content manager, so this reference is dropped.
  g_object_unref(ucm);
  rec->webview = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(rec->webview);
  webkit_settings_set_enable_javascript(settings, !cfg.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
  // Together with the decide-policy handler below, this stops pages from opening windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());
  if (cfg.background_color) webkit_web_view_set_background_color(rec->webview, &background);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rec->window = win;
  // Both widgets carry the record, so handlers on either widget can find it.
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
  gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);
  gtk_window_set_keep_below(GTK_WINDOW(win), cfg.always_on_bottom);
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry g{};
    int mask = 0;
    // Giving only one bound still sets both of its pair: a missing minimum becomes 0 and a missing
    // maximum becomes G_MAXSHORT. So max_width 1000 alone gives 1000 x G_MAXSHORT.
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
  // A position is used only when both coordinates are set; otherwise centring is applied if
  // configured.
  if (cfg.x && cfg.y)
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  else if (cfg.center)
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  const IconRgba& icon = protocol_->context().default_window_icon;
  if (icon.rgba && icon.width && icon.height) {
    // The stride is four bytes per pixel because of the alpha channel. The pixels are not copied
    // and no free function is given, so the buffer stays owned by the context.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(icon.width), static_cast<int>(icon.height),
                                             static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    g_object_unref(pb);
  }
  gtk_container_add(GTK_CONTAINER(win), view);

  // Connected after the default handler, so the GdkWindow exists when apply_functions runs.
  g_signal_connect_after(win, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                           if (WindowRecord* r = record_of(w)) apply_functions(r);
                         }),
                         nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (WindowRecord* r = record_of(w)) r->backend->on_window_destroyed(r);
                   }),
                   nullptr);
  // Returning true from delete-event keeps the window open.
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     WindowRecord* r = record_of(w);
                     return r && r->backend->on_delete_event(r);
                   }),
                   nullptr);
  g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     if (WindowRecord* r = record_of(w)) r->backend->on_configure(r);
                     // Returning FALSE lets GTK go on handling the configure event.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e, gpointer) -> gboolean {
                     if (WindowRecord* r = record_of(v)) {
                       r->press_button = e->button;
                       r->press_x = e->x;
                       r->press_y = e->y;
                       r->press_x_root = e->x_root;
                       r->press_y_root = e->y_root;
                       r->press_time = e->time;
                       r->held = true;
                       // A new press cancels any drag armed for an earlier press.
                       r->drag_armed = false;
                     }
                     // Returning FALSE lets the page still receive the press.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e, gpointer) -> gboolean {
                     // Only the release of the recorded button ends the hold.
                     if (WindowRecord* r = record_of(v); r && e->button == r->press_button) {
                       r->held = false;
                       r->drag_armed = false;
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget* v, GdkEventMotion* e, gpointer) -> gboolean {
                     if (WindowRecord* r = record_of(v); r && r->drag_armed) {
                       // Button n has its mask bit at GDK_BUTTON1_MASK shifted by n - 1, so button
                       // 3 tests GDK_BUTTON3_MASK.
                       const bool down = (e->state & (GDK_BUTTON1_MASK << (r->press_button - 1))) != 0;
                       r->backend->on_pointer_moved(r, e->x, e->y, e->x_root, e->y_root, e->time, down);
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (WindowRecord* r = record_of(GTK_WIDGET(v))) {
                       if (ev == WEBKIT_LOAD_FINISHED) r->load_finished = true;
                       if (ev == WEBKIT_LOAD_STARTED) r->load_finished = false;
                       // A committed load means a new document, whose listener set starts empty.
                       if (ev == WEBKIT_LOAD_COMMITTED) r->backend->on_document_started(r);
                     }
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     // A terminated web process loses the page's listeners as well.
                     if (WindowRecord* r = record_of(GTK_WIDGET(v))) r->backend->on_document_started(r);
                   }),
                   nullptr);
  // A file dropped on a page that does not take it must not navigate the
  // view away from the page; new windows are never opened by the page.
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                     gpointer) -> gboolean {
        if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
            t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          WebKitNavigationAction* a =
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
          // New-window requests are always refused; navigations are refused only when their URI
          // starts with file:.
          if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (uri && g_str_has_prefix(uri, "file:"))) {
            webkit_policy_decision_ignore(d);
            return TRUE;
          }
        }
        // Returning FALSE leaves every other decision to WebKit's default handling.
        return FALSE;
      }),
      nullptr);

  WindowRecord* raw = rec.get();
  // The record is stored before loading and showing, so callbacks fired by them can find it by
  // label.
  windows_.emplace(cfg.label, std::move(rec));
  webkit_web_view_load_uri(raw->webview, start.url.c_str());
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  // A hidden window still shows its view, so a later set_visible shows a page that is already laid
  // out.
  if (cfg.visible)
    gtk_widget_show_all(win);
  else
    gtk_widget_show(view);
  return ok_status();
}

void Backend::destroy_window(const std::string& label) {
  // Destruction reaches on_window_destroyed through the destroy signal.
  if (WindowRecord* r = find(label); r && r->window) gtk_widget_destroy(r->window);
}

void Backend::minimize(const std::string& label) {
  if (GtkWindow* w = window_of(find(label))) gtk_window_iconify(w);
}

void Backend::set_maximized(const std::string& label, bool maximized) {
  GtkWindow* w = window_of(find(label));
  if (!w) return;
  if (maximized)
    gtk_window_maximize(w);
  else
    gtk_window_unmaximize(w);
}

void Backend::set_visible(const std::string& label, bool visible) {
  WindowRecord* r = find(label);
  if (!r || !r->window) return;
  if (visible)
    gtk_widget_show_all(r->window);
  else
    gtk_widget_hide(r->window);
}

void Backend::focus(const std::string& label) {
  if (GtkWindow* w = window_of(find(label))) gtk_window_present(w);
}

void Backend::set_always_on_top(const std::string& label, bool on_top) {
  WindowRecord* r = find(label);
  if (!r || !r->window) return;
  gtk_window_set_keep_above(GTK_WINDOW(r->window), on_top);
  r->always_on_top = on_top;
}

void Backend::resize(const std::string& label, int width, int height) {
  if (GtkWindow* w = window_of(find(label))) gtk_window_resize(w, width, height);
}

void Backend::move(const std::string& label, int x, int y) {
  if (GtkWindow* w = window_of(find(label))) gtk_window_move(w, x, y);
}

Status Backend::start_dragging(const std::string& label) {
  WindowRecord* r = find(label);
  // press_button stays 0 until the first press on the view.
  if (!r || r->press_button == 0) return make_error("window: no pointer press to drag with");
  // A press already released was a click: there is nothing to move.
  if (r->held) r->drag_armed = true;
  return ok_status();
}

void Backend::on_pointer_moved(WindowRecord* r, double x, double y, double x_root, double y_root,
                               unsigned time, bool button_down) {
  // A motion event without the button down means the release was not seen, so the press counts as
  // over.
  if (!button_down) {
    r->drag_armed = false;
    r->held = false;
    return;
  }
  // Compares the press point with the current point in view coordinates; the move starts only once
  // the pointer passes GTK's drag threshold.
  if (!gtk_drag_check_threshold(GTK_WIDGET(r->webview), static_cast<int>(r->press_x),
                                static_cast<int>(r->press_y), static_cast<int>(x), static_cast<int>(y)))
    return;
  // Disarmed first, so later motion events cannot start a second move.
  r->drag_armed = false;
  gtk_window_begin_move_drag(GTK_WINDOW(r->window), static_cast<gint>(r->press_button),
                             static_cast<gint>(x_root), static_cast<gint>(y_root), time);
}

WindowState Backend::state(const std::string& label) const {
  WindowState s;
  const WindowRecord* r = find(label);
  if (!r || !r->window) return s;
  GtkWindow* w = GTK_WINDOW(r->window);
  GdkWindow* gw = gtk_widget_get_window(r->window);
  // Before realization there is no GdkWindow, and the state flags read as none.
  GdkWindowState st = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  s.visible = gtk_widget_get_visible(r->window);
  s.maximized = gtk_window_is_maximized(w);
  s.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.focused = gtk_window_is_active(w);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  // A window the user cannot resize cannot be maximized either.
  s.maximizable = r->maximizable && s.resizable;
  s.minimizable = r->minimizable;
  s.closable = gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(r->window);
  s.always_on_top = r->always_on_top;
  return s;
}

std::string Backend::title(const std::string& label) const {
  const WindowRecord* r = find(label);
  const char* t = r && r->window ? gtk_window_get_title(GTK_WINDOW(r->window)) : nullptr;
  // An unknown window, or one without a title, gives an empty string.
  return t ? t : "";
}

int Backend::scale_factor(const std::string& label) const {
  const WindowRecord* r = find(label);
  // Gives 1 for an unknown window.
  return r && r->window ? gtk_widget_get_scale_factor(r->window) : 1;
}

WindowRect Backend::geometry(const std::string& label, bool outer) const {
  WindowRect rect;
  const WindowRecord* r = find(label);
  if (!r || !r->window) return rect;
  GtkWindow* w = GTK_WINDOW(r->window);
  GdkWindow* gw = gtk_widget_get_window(r->window);
  // Outer geometry includes the window-manager frame. It needs a realized window; without one, the
  // inner path below is used.
  if (outer && gw) {
    GdkRectangle f;
    gdk_window_get_frame_extents(gw, &f);
    return {f.x, f.y, f.width, f.height};
  }
  // The inner origin comes from the GdkWindow in root coordinates; without a GdkWindow, the
  // position GTK keeps for the window is used.
  if (gw && !outer)
    gdk_window_get_origin(gw, &rect.x, &rect.y);
  else
    gtk_window_get_position(w, &rect.x, &rect.y);
  gtk_window_get_size(w, &rect.width, &rect.height);
  return rect;
}

std::string Backend::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Only the prefer-dark setting is read, and anything else reports light.
  return dark ? "dark" : "light";
}

void Backend::eval_script(const std::string& label, const std::string& script) {
  WindowRecord* r = find(label);
  if (!r || !r->webview) return;
  // No callback is passed, so the script's result and errors are not collected.
  webkit_web_view_evaluate_javascript(r->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Backend::on_window_destroyed(WindowRecord* record) {
  auto it = windows_.find(record->label);
  // A record missing from windows_, as after the destructor detached the records, is ignored.
  if (it == windows_.end()) return;
  record->window = nullptr;
  record->webview = nullptr;
  // The record is moved to destroyed_ rather than freed, because record->label is read below and
  // the signal handler still holds the pointer.
  destroyed_.push_back(std::move(it->second));
  windows_.erase(it);
  if (protocol_) protocol_->window_destroyed(record->label);
}

bool Backend::on_delete_event(WindowRecord* record) {
  // Returns true only when the page takes the close request itself, which keeps the window open.
  return protocol_ && protocol_->close_requested(record->label);
}

void Backend::on_configure(WindowRecord* r) {
  if (!protocol_) return;
  WindowRect rect;
  // Reports the logical position and size; the protocol multiplies them by the scale factor.
  gtk_window_get_position(GTK_WINDOW(r->window), &rect.x, &rect.y);
  gtk_window_get_size(GTK_WINDOW(r->window), &rect.width, &rect.height);
  protocol_->window_configured(r->label, rect, gtk_widget_get_scale_factor(r->window));
}

void Backend::on_document_started(WindowRecord* r) {
  if (protocol_) protocol_->document_started(r->label);
}

RequestId Backend::keep_request(WebKitURISchemeRequest* request) {
  // The reference keeps the request alive until finish_request or the destructor releases it.
  g_object_ref(request);
  // Ids start at 1 and only increase.
  RequestId id = next_request_++;
  requests_.emplace(id, request);
  return id;
}

void Backend::finish_request(RequestId id, PageResponse response) {
  auto it = requests_.find(id);
  // An unknown id, such as one already answered, is ignored.
  if (it == requests_.end()) return;
  WebKitURISchemeRequest* request = it->second;
  requests_.erase(it);
  finish_scheme_request(request, response.status, response.headers, std::move(response.body));
  g_object_unref(request);
}

void Backend::handle_page_request(WebKitURISchemeRequest* request) {
  if (!protocol_) {
    // After detach, a request gets a 503 at once.
    finish_scheme_request(request, 503, {}, {});
    return;
  }
  PageRequest req;
  req.url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method is taken as GET here, but as empty for IPC requests, so those fail the
  // protocol's POST check.
  req.method = method ? method : "GET";
  req.headers = request_headers(request);
  protocol_->page_request(keep_request(request), std::move(req));
}

void Backend::handle_ipc_request(WebKitURISchemeRequest* request) {
  if (!protocol_) {
    finish_scheme_request(request, 503, {}, {});
    return;
  }
  IpcRequest req;
  req.url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "";
  req.headers = request_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A request from a view without a record gets an empty label, which the protocol rejects.
  if (WindowRecord* rec = view ? record_of(GTK_WIDGET(view)) : nullptr) req.window_label = rec->label;

  // The body is read inside the call, straight from the request's stream.
  GInputStream* stream = nullptr;
  bool opened = false;
  // The reader captures locals by reference, so it is valid only during the ipc_request call. The
  // body stream is fetched on the first read only.
  BodyReader body = [&](std::uint8_t* into, std::size_t size) -> std::size_t {
    if (!opened) {
      opened = true;
      stream = webkit_uri_scheme_request_get_http_body(request);
    }
    if (!stream) return 0;
    gssize n = g_input_stream_read(stream, into, size, nullptr, nullptr);
    // A read error and the end of the stream both count as 0 bytes.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  };
  protocol_->ipc_request(keep_request(request), req, body);
  // The stream reference is released after the call, and only if the reader fetched a stream.
  if (stream) g_object_unref(stream);
}

}  // namespace fw::gtk
