/*
 * Holds the fixed lists of framework operations and of the windows they are granted to, and builds
 * the framework's permission table from them. The two accessors return spans over these static
 * arrays, so the views stay valid for the whole run and need no copying. app_capability makes a
 * single local grant naming every window and puts a copy of it under each operation name, so all
 * entries carry the same context and window list.
 */
#include "permission_table.h"

namespace velloom {
namespace {

// The order here is the grant order reported by app_capability_windows and the order of each
// grant's window list.
constexpr std::string_view kWindows[] = {"main", "qr-dock"};

// Ascending text order (byte order), one entry per operation.
constexpr std::string_view kOperations[] = {
    "app:bundle_type",
    "app:framework_version",
    "app:identifier",
    "app:name",
    "app:register_listener",
    "app:remove_listener",
    "app:supports_multiple_windows",
    "app:version",
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    "image:from_bytes",
    "image:from_path",
    "image:new",
    "image:rgba",
    "image:size",
    "menu:append",
    "menu:create_default",
    "menu:get",
    "menu:insert",
    "menu:is_checked",
    "menu:is_enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove_at",
    "menu:set_accelerator",
    "menu:set_as_app_menu",
    "menu:set_as_macos_help_menu",
    "menu:set_as_macos_window_menu",
    "menu:set_as_window_menu",
    "menu:set_checked",
    "menu:set_enabled",
    "menu:set_icon",
    "menu:set_text",
    "menu:text",
    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is_absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve_directory",
    "resources:close",
    "shell:open",
    "tray:get_by_id",
    "tray:new",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    "updater:check",
    "updater:download",
    "updater:download_and_install",
    "updater:install",
    "webview:create_webview_window",
    "webview:get_all_webviews",
    "webview:internal_toggle_devtools",
    "webview:webview_position",
    "webview:webview_size",
    "window:activity_name",
    "window:available_monitors",
    "window:close",
    "window:current_monitor",
    "window:cursor_position",
    "window:destroy",
    "window:get_all_windows",
    "window:hide",
    "window:inner_position",
    "window:inner_size",
    "window:internal_toggle_maximize",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:minimize",
    "window:monitor_from_point",
    "window:outer_position",
    "window:outer_size",
    "window:primary_monitor",
    "window:scale_factor",
    "window:scene_identifier",
    "window:set_always_on_top",
    "window:set_focus",
    "window:set_position",
    "window:set_size",
    "window:show",
    "window:start_dragging",
    "window:theme",
    "window:title",
    "window:toggle_maximize",
};

}  // namespace

// The span is made from the static array and covers all of its entries.
std::span<const std::string_view> app_capability_operations() {
  return kOperations;
}

std::span<const std::string_view> app_capability_windows() {
  return kWindows;
}

fw::PermissionTable app_capability() {
  // The table is built fresh on each call and returned by value.
  fw::PermissionTable table;
  fw::CommandGrant grant;
  // Set once on the shared grant, so every operation entry ends up with the Local context.
  grant.context = fw::ExecutionContext::Local;
  // The window names are copied into the grant before the loop, so each operation below receives
  // the same two windows.
  for (std::string_view w : kWindows) grant.windows.emplace_back(w);
  for (std::string_view op : kOperations)
    table.allowed.emplace(std::string(op), std::vector<fw::CommandGrant>{grant});
  // Set after the loop; its value does not depend on the operation entries.
  table.app_permissions = false;
  return table;
}

}  // namespace velloom
