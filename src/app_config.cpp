#include "app_config.h"

#include <string>

#include "fw/context.h"

namespace velloom {
namespace {

fw::CspPolicy policy(bool development) {
  std::vector<std::string> connect = {"'self'", std::string(fw::kIpcScheme) + ":",
                                      std::string(fw::kIpcHttpOrigin), "https:"};
  if (development) {
    connect.push_back("http://127.0.0.1:1430");
    connect.push_back("ws://127.0.0.1:1430");
  }
  return fw::CspPolicy{{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", connect},
      {"worker-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'self'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  }};
}

fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "墨屿鹿 - AI绘画设计工具";
  w.width = 1400;
  w.height = 900;
  w.min_width = 1200;
  w.min_height = 700;
  w.center = false;
  w.decorations = false;
  w.shadow = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.visible = w.focus = w.focusable = true;
  w.transparent = false;
  w.always_on_top = w.always_on_bottom = false;
  w.skip_taskbar = w.content_protected = w.visible_on_all_workspaces = false;
  w.drag_drop_enabled = false;
  w.zoom_hotkeys_enabled = false;
  w.use_https_scheme = false;
  w.incognito = false;
  w.javascript_disabled = false;
  w.browser_extensions_enabled = false;
  w.general_autofill_enabled = true;
  w.scroll_bar_style = "default";
  return w;
}

}  // namespace

fw::CspPolicy release_csp() { return policy(false); }
fw::CspPolicy development_csp() { return policy(true); }

const char* updater_endpoint_setting() { return VELLOOM_UPDATER_ENDPOINT; }
// The key of the build, checked when the build is configured. A build
// without one has the empty text: the updater then refuses every check.
const char* updater_pubkey_setting() {
  return VELLOOM_UPDATER_PUBKEY;
}

fw::AppConfig app_config() {
  fw::AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows = {main_window()};
  c.security.csp = release_csp();
  c.security.dev_csp = development_csp();
  c.security.freeze_prototype = false;
  c.security.asset_protocol_enabled = false;
  c.security.with_global_api = true;
  c.build.frontend_dist = "../.hardened/frontend";
  c.build.dev_url = "http://127.0.0.1:1430/";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  c.plugins = nlohmann::json::object();
  c.plugins["updater"] = {{"endpoints", nlohmann::json::array({updater_endpoint_setting()})},
                          {"pubkey", updater_pubkey_setting()}};
  return c;
}

fw::PackageInfo package_info() {
  fw::PackageInfo p;
  p.name = kProductName;
  p.version = *fw::SemVer::parse(kVersion);
  p.authors = "";
  p.description = "";
  p.crate_name = "velloom-client";
  return p;
}

}  // namespace velloom
