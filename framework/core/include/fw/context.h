// The application context: everything the framework needs to start, built
// once before the event loop and read-only afterwards.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "fw/assets.h"
#include "fw/config.h"
#include "fw/permissions.h"

namespace fw {

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  IconRgba default_window_icon;
  std::shared_ptr<const PermissionGate> permission_gate;
  std::shared_ptr<const AssetSource> assets;
  PageServer page_server;  // answers requests for the page origin
  // Run in every page of every window, in order, before the page's scripts.
  std::vector<std::string_view> page_api_scripts;
};

// The page origin and the IPC origin of this framework.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
// The IPC origin over local http that a Windows backend would use.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

}  // namespace fw
