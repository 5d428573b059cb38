// The framework's page API: the script that defines window.__SHELL__ in
// every page before the page's own scripts run.
#pragma once

#include <string_view>

namespace fw {

// Defines window.__SHELL__ with the namespaces app, core, dpi, event, image,
// menu, mocks, path, tray, webview, webviewWindow and window. The command
// bridge is __SHELL__.core.invoke(cmd, args): a Promise that resolves with
// the answer or rejects with the plain rejection value.
std::string_view core_page_api_script();

}  // namespace fw
