// Linux: the desktop's default handler for the link's scheme
// (x-scheme-handler/...), looked up and started by GIO. GIO hands the text to
// the handler's program as one argument; no shell runs, and the handler's
// process is not waited for.
#include <gio/gio.h>

#include "fw/shell/opener.h"

namespace fw::shell {

Status open_with_system(const std::string& text) {
  if (text.find('\0') != std::string::npos)
    return make_error("cannot open the link: it holds a NUL character");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return ok_status();
  std::string message = error ? error->message : "no handler could be started";
  if (error) g_error_free(error);
  return make_error("cannot open the link: " + message);
}

namespace {

class SystemOpener : public Opener {
 public:
  Status open(const std::string& text) override { return open_with_system(text); }
};

}  // namespace

std::unique_ptr<Opener> system_opener() {
  return std::make_unique<SystemOpener>();
}

}  // namespace fw::shell
