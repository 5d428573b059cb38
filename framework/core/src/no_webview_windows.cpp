/*
 * Serves as a window backend for Windows builds without a web view. Starting succeeds, while
 * creating a window or starting a drag always returns an error.
 */
#include "fw/no_webview.h"

namespace fw {

Status NoWebViewBackend::start(PageProtocol&) {
  return ok_status();
}

Status NoWebViewBackend::create_window(const WindowConfig& config, const WindowStart&) {
  return make_error("cannot create the web view of window \"" + config.label +
                    "\": this build has no web view backend for Windows");
}

Status NoWebViewBackend::start_dragging(const std::string&) {
  return make_error("window: no pointer press to drag with");
}

}  // namespace fw
