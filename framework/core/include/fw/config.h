// The application configuration that the framework reads as it starts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part without the '-', empty when none
  std::string build;  // build metadata without the '+', empty when none

  // Parses "1.2.3", "1.3.0-beta", "1.2.3-rc.1+build.5" by Semantic Versioning 2.0.
  static std::optional<SemVer> parse(const std::string& text);
  std::string to_string() const;
  // Precedence: major, minor, patch numerically; a pre-release is lower than
  // none; pre-release identifiers compared by the SemVer rules; then build
  // metadata as text (so that distinct builds do not compare equal).
  int compare(const SemVer& other) const;
  bool operator<(const SemVer& o) const { return compare(o) < 0; }
  bool operator>(const SemVer& o) const { return compare(o) > 0; }
  bool operator==(const SemVer& o) const { return compare(o) == 0; }
};

// One window of the configuration; optional members are "not set".
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false, content_protected = false, visible_on_all_workspaces = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool browser_extensions_enabled = false;
  bool general_autofill_enabled = true;
  std::string scroll_bar_style = "default";
  std::optional<std::string> theme, background_color, user_agent, data_directory;
  std::optional<bool> devtools;
};

// One content-security-policy directive: a name and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct CspPolicy {
  std::vector<CspDirective> directives;
  // "name s1 s2; name2 ..." with no semicolon at the end.
  std::string to_string() const;
};

struct SecurityConfig {
  CspPolicy csp;      // the release policy
  CspPolicy dev_csp;  // the development policy
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  bool with_global_api = true;
};

struct BuildConfig {
  std::string frontend_dist;
  std::string dev_url;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // as text
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::json plugins = nlohmann::json::object();  // plugin name -> settings
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

// A window icon: RGBA, 8 bits a channel, not premultiplied, top row first.
struct IconRgba {
  const std::uint8_t* rgba = nullptr;  // used where it lies, not copied
  std::uint32_t width = 0, height = 0;
};

}  // namespace fw
