/*
 * Fills one framework context from the compiled-in configuration, package information, window icon
 * and capability table, and takes ownership of the page files.
 */
#include "app_context.h"

#include <memory>

#include "app_config.h"
#include "fw/page_api.h"
#include "fw/shell/shell.h"
#include "fw/updater/updater.h"
#include "permission_table.h"
#include "window_icon.h"

namespace velloom {

fw::AppContext build_app_context(EmbeddedAssets embedded_assets) {
  fw::AppContext ctx;
  ctx.config = app_config();
  ctx.package_info = package_info();
  ctx.default_window_icon = default_window_icon();
  ctx.permission_gate = std::make_shared<const fw::PermissionGate>(app_capability());
  auto assets = std::make_shared<const EmbeddedAssets>(std::move(embedded_assets));
  ctx.assets = assets;
  // Must run after ctx.config is set, because the server receives the CSP rendered from that
  // config; the server and ctx.assets share one copy of the assets.
  ctx.page_server = make_page_server(assets, ctx.config.security.csp.to_string());
  ctx.page_api_scripts = {fw::core_page_api_script(), fw::shell::page_script(), fw::updater::page_script()};
  return ctx;
}

}  // namespace velloom
