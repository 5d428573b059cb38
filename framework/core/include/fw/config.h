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

// One window of the configuration; optional members are "not set". Every
// member is read by the backend that creates the window.
//
// Settings that this framework does not take, because it behaves one fixed
// way on this platform (a configuration cannot ask for anything else):
//   - dragDropEnabled: false. The framework takes no file drops; a drop
//     reaches the page as HTML drag-and-drop events.
//   - zoomHotkeysEnabled: false. The web view has no zoom keys or wheel zoom.
//   - useHttpsScheme: false. Pages live on the custom origin app://localhost.
//   - incognito: false. Page storage persists in the application's data
//     folder, named by its identifier; dataDirectory is not taken either.
//   - shadow: the window manager decides whether a window has a shadow.
//   - visibleOnAllWorkspaces: false. A window stays on the workspace where
//     it opens.
//   - transparent, contentProtected, browserExtensionsEnabled,
//     generalAutofillEnabled, scrollBarStyle, theme: not offered by the web
//     view or the window system here; windows are opaque, follow the
//     system's theme and scroll bars, and have no extensions or autofill.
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
  // A window that is not resizable cannot be maximized either.
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
  bool javascript_disabled = false;
  // A CSS colour ("#1e1e1e", "rgb(30,30,30)") painted behind the page.
  std::optional<std::string> background_color, user_agent;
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

// The page security the framework applies. Fixed on this framework: the
// page-API scripts of the context run in every page (the global API is
// always exposed), built-in prototypes are never frozen, and there is no
// file-access protocol.
struct SecurityConfig {
  CspPolicy csp;  // delivered with every page the page server answers
};

struct AppConfig {
  std::string product_name;
  std::string version;  // as text
  std::string identifier;
  std::vector<WindowConfig> windows;
  // The page files and the window icon are compiled in at build time, so the
  // configuration names no frontend folder, development server or bundle.
  SecurityConfig security;
  nlohmann::json plugins = nlohmann::json::object();  // plugin name -> settings
};

// The package information beside the configuration: the running version,
// which the updater compares offered versions against.
struct PackageInfo {
  SemVer version;
};

// A window icon: RGBA, 8 bits a channel, not premultiplied, top row first.
struct IconRgba {
  const std::uint8_t* rgba = nullptr;  // used where it lies, not copied
  std::uint32_t width = 0, height = 0;
};

}  // namespace fw
