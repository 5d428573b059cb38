// The desktop's default handler for the link's scheme (x-scheme-handler/...),
// looked up and started by GIO. The link travels as one URI argument of the
// handler's command; no shell ever parses it, and the handler's process is
// not waited for.
#include <gio/gio.h>

#include "platform/url_opener.h"

namespace velloom::platform {

bool open_with_system(const std::string& url) {
  // A process argument cannot hold a NUL byte; handing on the text before it
  // would open a different link than the one asked for.
  if (url.find('\0') != std::string::npos) return false;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok != FALSE;
}

}  // namespace velloom::platform
