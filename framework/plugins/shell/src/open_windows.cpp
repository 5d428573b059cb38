// Windows: the shell's default action for the text: ShellExecuteW with the
// verb "open", the text as the file, no parameters, no working folder and a
// normal window. No command interpreter sees the text, and the call returns
// once the shell has taken it over.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "fw/shell/opener.h"
#include "fw/system_windows.h"

namespace fw::shell {

Status open_with_system(const std::string& text) {
  if (win::has_nul(text))
    return make_error("cannot open the link: " + win::error_text(ERROR_INVALID_PARAMETER));
  const std::wstring wide = win::to_wide(text);
  // The shell may hand the link to a COM-based handler; it wants an
  // apartment on the calling thread. One already set up there is kept.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(init)) CoUninitialize();
  // Values above 32 report success; the others are error codes.
  if (result > 32) return ok_status();
  return make_error("cannot open the link: " + win::error_text(win::shell_execute_error_code(result)));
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
