// The shell's default action for a link: ShellExecuteW with the verb "open",
// the link as the file, no parameters, no working folder and a normal
// window. No command interpreter sees the link, and the call returns once
// the shell has taken it over.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "fw/system_windows.h"
#include "platform/url_opener.h"

namespace velloom::platform {

bool open_with_system(const std::string& url) {
  // Handing on the text before a NUL would open another link than the one
  // asked for.
  if (fw::win::has_nul(url)) return false;
  const std::wstring link = fw::win::to_wide(url);
  // The shell may hand the link to a COM-based handler; it wants an
  // apartment on the calling thread. One already set up there is kept.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(init)) CoUninitialize();
  // Values above 32 report success; the others are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace velloom::platform
