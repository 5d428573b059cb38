/*
 * Defines the table of page-callable operations. Each entry is named module:operation, with a flag
 * saying whether its module's check runs first. One handler per module is registered with the page
 * protocol. That handler finds the operation and runs module_check for flagged or unknown names,
 * which resolves the target window label or rejects. It then rejects unknown names as unsupported,
 * or calls the operation with an OperationCall of protocol, invoke and label. Every operation
 * answers the invoke's Responder on each path.
 */
#include "fw/operations.h"

#include <cmath>
#include <map>
#include <optional>

#include "fw/args.h"
#include "fw/protocol.h"

namespace fw {
namespace {

// Window sizes and positions from a page, in the range X11 and GTK carry.
constexpr double kMaxExtent = 32767;
// NaN and infinities fail isfinite, so only finite values from 1 to 32767 pass.
bool is_extent(double v) {
  return std::isfinite(v) && v >= 1 && v <= kMaxExtent;
}
bool is_coordinate(double v) {
  return std::isfinite(v) && v >= -kMaxExtent && v <= kMaxExtent;
}

WindowBackend& backend(OperationCall& c) {
  return c.protocol.backend();
}
Responder& answer(OperationCall& c) {
  return *c.invoke.responder;
}
WindowState state(OperationCall& c) {
  return backend(c).state(c.label);
}

// An argument of a JSON object, with the value's kind checked.
std::optional<double> number_member(const nlohmann::json& o, const char* key) {
  // Integers are converted to double, and a missing key or non-number gives nullopt.
  auto it = o.find(key);
  if (it != o.end() && it->is_number()) return it->get<double>();
  return std::nullopt;
}
std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it != o.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}
// A missing or non-boolean member falls back rather than rejecting.
bool flag_member(const nlohmann::json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The "value" argument as a JSON object, or an empty one.
nlohmann::json value_object(const Invoke& invoke) {
  // Gives JSON null when "value" is absent or null, which the callers reject by testing is_object.
  auto v = args::optional_json(invoke, "value");
  return v && *v ? **v : nlohmann::json();
}

// Resolves with one bool field of the window's state, chosen by the template's pointer-to-member.
template <bool WindowState::*Field>
void query(OperationCall& c) {
  answer(c).resolve(state(c).*Field);
}

// Reads the current maximized state, then sets its opposite.
void toggle_maximize(OperationCall& c) {
  backend(c).set_maximized(c.label, !state(c).maximized);
  answer(c).resolve(nullptr);
}

// The reply is the backend geometry times the integer scale factor. For example, x 100 at scale 2
// answers 200.
void position(OperationCall& c, bool outer) {
  int scale = backend(c).scale_factor(c.label);
  WindowRect r = backend(c).geometry(c.label, outer);
  answer(c).resolve({{"x", r.x * scale}, {"y", r.y * scale}});
}

void size(OperationCall& c, bool outer) {
  int scale = backend(c).scale_factor(c.label);
  WindowRect r = backend(c).geometry(c.label, outer);
  answer(c).resolve({{"width", r.width * scale}, {"height", r.height * scale}});
}

// Sizes and positions arrive as {type: "Logical"|"Physical", width/height or x/y}.
void set_size_or_position(OperationCall& c, bool is_size) {
  // A "Physical" type divides by the scale factor, and any other type, or none, is taken as is.
  // For example, Physical width 1601 at scale 2 gives 800.5, which passes the range check and is
  // truncated to 800 by the int cast.
  const nlohmann::json v = value_object(c.invoke);
  if (!v.is_object()) return (void)answer(c).reject_text("window: the argument `value` must be an object");
  bool physical = v.contains("type") && v["type"] == "Physical";
  double div = physical ? backend(c).scale_factor(c.label) : 1;
  const char* first = is_size ? "width" : "x";
  const char* second = is_size ? "height" : "y";
  auto a = number_member(v, first), b = number_member(v, second);
  if (!a || !b) {
    return (void)answer(c).reject_text(is_size ? "window: a size needs width and height"
                                               : "window: a position needs x and y");
  }
  const double x = *a / div, y = *b / div;
  if (is_size) {
    if (!is_extent(x) || !is_extent(y))
      return (void)answer(c).reject_text("window: a size must be from 1 to 32767");
    backend(c).resize(c.label, static_cast<int>(x), static_cast<int>(y));
  } else {
    if (!is_coordinate(x) || !is_coordinate(y)) {
      return (void)answer(c).reject_text("window: a position must be from -32767 to 32767");
    }
    backend(c).move(c.label, static_cast<int>(x), static_cast<int>(y));
  }
  answer(c).resolve(nullptr);
}

// The options default to an empty object when missing or not an object. A URL containing "://"
// must begin with the page origin, while names like "index.html" pass. Width and height default to
// 800 by 600, and the title defaults to the label. Sizes are checked from 1 to 32767 and positions
// from -32767 to 32767 before create_window runs. Its error text becomes the rejection.
void create_webview_window(OperationCall& c) {
  auto label = args::required_string(c.invoke, "label");
  if (!label) return (void)answer(c).reject_text("webview: the argument `label` must be a text");
  WindowConfig cfg;
  cfg.label = *label;
  auto given = args::optional_json(c.invoke, "options");
  const nlohmann::json o = given && *given && (*given)->is_object() ? **given : nlohmann::json::object();
  cfg.url = text_member(o, "url").value_or("index.html");
  if (cfg.url.find("://") != std::string::npos && cfg.url.rfind(std::string(kPageOrigin), 0) != 0) {
    return (void)answer(c).reject_text("webview: only pages of the application can be opened");
  }
  cfg.title = text_member(o, "title").value_or(cfg.label);
  cfg.width = number_member(o, "width").value_or(800);
  cfg.height = number_member(o, "height").value_or(600);
  cfg.min_width = number_member(o, "minWidth");
  cfg.min_height = number_member(o, "minHeight");
  cfg.x = number_member(o, "x");
  cfg.y = number_member(o, "y");
  for (const auto& [key, value] :
       {std::pair{"width", std::optional<double>(cfg.width)},
        std::pair{"height", std::optional<double>(cfg.height)}, std::pair{"minWidth", cfg.min_width},
        std::pair{"minHeight", cfg.min_height}}) {
    if (value && !is_extent(*value)) {
      return (void)answer(c).reject_text(std::string("webview: the option `") + key +
                                         "` must be a size from 1 to 32767");
    }
  }
  if ((cfg.x && !is_coordinate(*cfg.x)) || (cfg.y && !is_coordinate(*cfg.y))) {
    return (void)answer(c).reject_text(
        "webview: the options `x` and `y` must be numbers from -32767 to 32767");
  }
  cfg.decorations = flag_member(o, "decorations", true);
  cfg.resizable = flag_member(o, "resizable", true);
  cfg.always_on_top = flag_member(o, "alwaysOnTop", false);
  cfg.visible = flag_member(o, "visible", true);
  cfg.skip_taskbar = flag_member(o, "skipTaskbar", false);
  cfg.center = flag_member(o, "center", false);
  auto created = c.protocol.create_window(cfg);
  if (!created)
    answer(c).reject_text(created.error());
  else
    answer(c).resolve(nullptr);
}

// The event name of an event operation; the module's check has passed.
std::string event_name(const Invoke& invoke) {
  // Dereferences without checks, relying on module_check having found a non-empty event string.
  return **args::optional_string(invoke, "event");
}

// A missing or null payload is sent as JSON null. emit passes no targets, and emit_to passes its
// one label.
void emit_event(OperationCall& c, std::vector<std::string> targets) {
  auto payload = args::optional_json(c.invoke, "payload");
  c.protocol.deliver_event(event_name(c.invoke), payload && *payload ? **payload : nlohmann::json(), targets);
  answer(c).resolve(nullptr);
}

// Only an unsigned JSON integer is accepted, so negative, fractional and text handles are
// rejected. Because the fast parser stores non-negative integers as unsigned, 5 passes whichever
// parser read the payload. Ids above UINT32_MAX are answered as unknown rather than truncated.
void close_resource(OperationCall& c) {
  auto rid = args::optional_json(c.invoke, "rid");
  if (!rid || !*rid || !(*rid)->is_number_unsigned()) {
    return (void)answer(c).reject_text("resources: the argument `rid` must be a resource handle");
  }
  const std::uint64_t id = (*rid)->get<std::uint64_t>();
  if (id <= UINT32_MAX && c.protocol.handle()->resources().close(static_cast<std::uint32_t>(id))) {
    answer(c).resolve(nullptr);
  } else {
    answer(c).reject_text("resources: no resource with this handle");
  }
}

using W = WindowState;

// Each entry holds a name, the on_window flag that makes module_check run first, and the handler.
// The comma expressions perform the backend call, then resolve.
const std::vector<Operation> kOperations = {
    // Window: the target is the `label` argument, else the calling window.
    {"window:get_all_windows", false,
     [](OperationCall& c) { answer(c).resolve(c.protocol.webview_labels()); }},
    {"window:minimize", true,
     [](OperationCall& c) { backend(c).minimize(c.label), answer(c).resolve(nullptr); }},
    {"window:toggle_maximize", true, toggle_maximize},
    {"window:internal_toggle_maximize", true, toggle_maximize},
    {"window:maximize", true,
     [](OperationCall& c) { backend(c).set_maximized(c.label, true), answer(c).resolve(nullptr); }},
    {"window:unmaximize", true,
     [](OperationCall& c) { backend(c).set_maximized(c.label, false), answer(c).resolve(nullptr); }},
    // Like the system's close button: a close request the page may handle.
    {"window:close", true,
     [](OperationCall& c) {
       // Resolves first, then destroys the window only when close_requested returns false.
       answer(c).resolve(nullptr);
       if (!c.protocol.close_requested(c.label)) backend(c).destroy_window(c.label);
     }},
    {"window:destroy", true,
     [](OperationCall& c) { answer(c).resolve(nullptr), backend(c).destroy_window(c.label); }},
    {"window:show", true,
     [](OperationCall& c) { backend(c).set_visible(c.label, true), answer(c).resolve(nullptr); }},
    {"window:hide", true,
     [](OperationCall& c) { backend(c).set_visible(c.label, false), answer(c).resolve(nullptr); }},
    {"window:set_focus", true,
     [](OperationCall& c) { backend(c).focus(c.label), answer(c).resolve(nullptr); }},
    {"window:is_visible", true, query<&W::visible>},
    {"window:is_maximized", true, query<&W::maximized>},
    {"window:is_minimized", true, query<&W::minimized>},
    {"window:is_fullscreen", true, query<&W::fullscreen>},
    {"window:is_focused", true, query<&W::focused>},
    {"window:is_decorated", true, query<&W::decorated>},
    {"window:is_resizable", true, query<&W::resizable>},
    {"window:is_maximizable", true, query<&W::maximizable>},
    {"window:is_minimizable", true, query<&W::minimizable>},
    {"window:is_closable", true, query<&W::closable>},
    {"window:is_enabled", true, query<&W::enabled>},
    {"window:is_always_on_top", true, query<&W::always_on_top>},
    {"window:title", true, [](OperationCall& c) { answer(c).resolve(backend(c).title(c.label)); }},
    {"window:scale_factor", true,
     [](OperationCall& c) { answer(c).resolve(static_cast<double>(backend(c).scale_factor(c.label))); }},
    {"window:theme", true, [](OperationCall& c) { answer(c).resolve(backend(c).theme()); }},
    {"window:outer_position", true, [](OperationCall& c) { position(c, true); }},
    {"window:inner_position", true, [](OperationCall& c) { position(c, false); }},
    {"window:outer_size", true, [](OperationCall& c) { size(c, true); }},
    {"window:inner_size", true, [](OperationCall& c) { size(c, false); }},
    {"window:set_always_on_top", true,
     [](OperationCall& c) {
       // A missing, null or non-boolean value turns always-on-top off.
       auto v = args::optional_bool(c.invoke, "value");
       backend(c).set_always_on_top(c.label, v && v->value_or(false));
       answer(c).resolve(nullptr);
     }},
    {"window:set_size", true, [](OperationCall& c) { set_size_or_position(c, true); }},
    {"window:set_position", true, [](OperationCall& c) { set_size_or_position(c, false); }},
    {"window:start_dragging", true,
     [](OperationCall& c) {
       // A backend error text is passed to the page as the rejection.
       auto started = backend(c).start_dragging(c.label);
       if (!started)
         answer(c).reject_text(started.error());
       else
         answer(c).resolve(nullptr);
     }},

    // Web views: each window has one, under the window's label.
    {"webview:get_all_webviews", false,
     [](OperationCall& c) { answer(c).resolve(c.protocol.webview_labels()); }},
    {"webview:create_webview_window", false, create_webview_window},

    // Events: the `event` argument is checked for every operation.
    {"event:listen", true,
     [](OperationCall& c) {
       // Listening is recorded on the calling window, not on a `label` argument. An unknown caller
       // still resolves.
       if (auto* w = c.protocol.window(c.invoke.window_label))
         w->listened_events.insert(event_name(c.invoke));
       answer(c).resolve(nullptr);
     }},
    {"event:unlisten", true,
     [](OperationCall& c) {
       if (auto* w = c.protocol.window(c.invoke.window_label)) w->listened_events.erase(event_name(c.invoke));
       answer(c).resolve(nullptr);
     }},
    {"event:emit", true, [](OperationCall& c) { emit_event(c, {}); }},
    {"event:emit_to", true,
     [](OperationCall& c) {
       // A missing or null target is rejected, while an empty string is passed through.
       auto target = args::optional_string(c.invoke, "target");
       if (!target || !*target)
         return (void)answer(c).reject_text("event: the argument `target` must be a window label");
       emit_event(c, {**target});
     }},

    // The application.
    {"app:version", false, [](OperationCall& c) { answer(c).resolve(c.protocol.context().config.version); }},
    {"app:name", false,
     [](OperationCall& c) { answer(c).resolve(c.protocol.context().config.product_name); }},
    {"app:identifier", false,
     [](OperationCall& c) { answer(c).resolve(c.protocol.context().config.identifier); }},
    {"app:framework_version", false, [](OperationCall& c) { answer(c).resolve(kFrameworkVersion); }},
    {"app:supports_multiple_windows", false, [](OperationCall& c) { answer(c).resolve(true); }},
    {"app:bundle_type", false, [](OperationCall& c) { answer(c).resolve(nullptr); }},

    // Handles the framework gave to the page.
    {"resources:close", false, close_resource},
};

// A module's check before its operations run (those marked `on_window`, and
// every operation the table does not hold): the window module needs an open
// target window, the event module a non-empty event name. Gives the target
// label, or nullopt after rejecting.
std::optional<std::string> module_check(const std::string& module, PageProtocol& protocol, Invoke& invoke) {
  // The window target is a non-null `label` argument, otherwise the calling window. An unknown
  // label rejects with that label in the text.
  if (module == "window") {
    auto given = args::optional_string(invoke, "label");
    std::string label = given && *given ? **given : invoke.window_label;
    if (!protocol.has_window(label)) {
      invoke.responder->reject_text("window: no window with the label " + label);
      return std::nullopt;
    }
    return label;
  }
  // Other modules add no check and target the caller's window.
  if (module == "event") {
    auto event = args::optional_string(invoke, "event");
    if (!event || !*event || (*event)->empty()) {
      invoke.responder->reject_text("event: the argument `event` must be a non-empty text");
      return std::nullopt;
    }
  }
  return invoke.window_label;
}

}  // namespace

const std::vector<Operation>& operation_table() {
  return kOperations;
}

// Groups the table by the text before the first colon. For example, "window:minimize" goes under
// module "window" as "minimize".
void register_operations(PageProtocol& protocol) {
  std::map<std::string, std::map<std::string, const Operation*>> modules;
  for (const Operation& op : kOperations) {
    std::string name = op.name;
    std::size_t colon = name.find(':');
    modules[name.substr(0, colon)][name.substr(colon + 1)] = &op;
  }
  for (const auto& entry : modules) {
    const std::string& module = entry.first;
    const auto& ops = entry.second;
    // The handler keeps a copy of the name map, whose pointers refer to the static table. The
    // protocol is held by reference, so it must outlive the registration.
    protocol.app().register_module(module, [&protocol, module, ops](const std::string& name, Invoke& invoke) {
      auto it = ops.find(name);
      const Operation* op = it == ops.end() ? nullptr : it->second;
      std::optional<std::string> label = invoke.window_label;
      // Unknown names run the check too, so "window:nope" with a missing window is rejected for
      // the window before being reported as unsupported.
      if (!op || op->on_window) {
        label = module_check(module, protocol, invoke);
        if (!label) return;
      }
      if (!op) {
        invoke.responder->reject_text(operation_not_supported_text(module + ":" + name));
        return;
      }
      OperationCall call{protocol, invoke, *label};
      op->handler(call);
    });
  }
}

}  // namespace fw
