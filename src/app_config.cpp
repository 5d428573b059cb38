#include "app_config.h"

#include <string>

#include "fw/context.h"

namespace velloom {
namespace {

// The shipped program loads its page from the compiled-in files only, so
// the development server's policy (which would add http://127.0.0.1:1430 and
// ws://127.0.0.1:1430 to connect-src) has no build that uses it.
fw::CspPolicy policy() {
  std::vector<std::string> connect = {"'self'", std::string(fw::kIpcScheme) + ":",
                                      std::string(fw::kIpcHttpOrigin), "https:"};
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

// The start window. Settings the framework does not take (see
// fw::WindowConfig) are its fixed behaviour: no file drops or zoom keys,
// the custom page origin, page storage that persists.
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
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.visible = w.focus = w.focusable = true;
  w.always_on_top = w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.javascript_disabled = false;
  return w;
}

}  // namespace

fw::CspPolicy release_csp() {
  return policy();
}

const char* updater_endpoint_setting() {
  return VELLOOM_UPDATER_ENDPOINT;
}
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
  c.plugins = nlohmann::json::object();
  c.plugins["updater"] = {{"endpoints", nlohmann::json::array({updater_endpoint_setting()})},
                          {"pubkey", updater_pubkey_setting()}};
  return c;
}

fw::PackageInfo package_info() {
  fw::PackageInfo p;
  p.version = *fw::SemVer::parse(kVersion);
  return p;
}

}  // namespace velloom
