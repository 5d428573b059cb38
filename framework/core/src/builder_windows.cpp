// The application builder's run on Windows. This build has no web view
// backend for Windows, so the configured windows cannot be opened: the run
// ends the way a failed start of the window event loop ends, with the
// fatal-error report on standard error and exit code 101.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fw/app.h"

namespace fw {

Status Builder::run(AppContext context) {
  std::string label = "main";
  for (const WindowConfig& window : context.config.windows) {
    if (window.create) {
      label = window.label;
      break;
    }
  }
  std::fprintf(stderr,
               "fatal error: Failed to setup app: cannot create the web view of window \"%s\": this build "
               "has no web view backend for Windows\n",
               label.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace fw
