// The framework's page API: the script that defines window.__SHELL__ in
// every page before the page's own scripts run, and the calls the native
// side makes into it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Defines window.__SHELL__ with the namespaces app, core, dpi, event, image,
// menu, mocks, path, tray, webview, webviewWindow and window. The command
// bridge is __SHELL__.core.invoke(cmd, args): a Promise that resolves with
// the answer or rejects with the plain rejection value.
std::string_view core_page_api_script();

// The page API's objects that the native side calls into.
inline constexpr std::string_view kPageApiObject = "__SHELL__";
inline constexpr std::string_view kPageIpcObject = "__SHELL_IPC__";

// The script that calls window.<object>.<function>(args...) with JSON
// arguments, and does nothing in a page without that function.
std::string page_api_call(std::string_view object, std::string_view function,
                          const std::vector<nlohmann::json>& args);

}  // namespace fw
