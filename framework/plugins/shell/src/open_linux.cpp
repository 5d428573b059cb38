// Linux: the desktop's default handler for the link's scheme, through GIO.
// GIO hands the text to the handler's program as one argument; no shell runs.
#include <gio/gio.h>

#include "fw/shell/shell.h"

namespace fw::shell {
namespace {

class GioOpener : public Opener {
 public:
  Status open(const std::string& text) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return ok_status();
    std::string message = error ? error->message : "no handler could be started";
    if (error) g_error_free(error);
    return make_error("cannot open the link: " + message);
  }
};

}  // namespace

std::unique_ptr<Opener> system_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace fw::shell
