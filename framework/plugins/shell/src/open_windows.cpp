// Windows: the shell's default action for the text (ShellExecuteW "open",
// no parameters, no working folder, a normal window); no command
// interpreter sees the text.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "fw/shell/shell.h"
#include "fw/system_windows.h"

namespace fw::shell {
namespace {

class ShellExecuteOpener : public Opener {
 public:
  Status open(const std::string& text) override {
    if (win::has_nul(text))
      return make_error("cannot open the link: " + win::error_text(ERROR_INVALID_PARAMETER));
    const std::wstring wide = win::to_wide(text);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(init)) CoUninitialize();
    if (result > 32) return ok_status();
    return make_error("cannot open the link: " + win::error_text(win::shell_execute_error_code(result)));
  }
};

}  // namespace

std::unique_ptr<Opener> system_opener() {
  return std::make_unique<ShellExecuteOpener>();
}

}  // namespace fw::shell
