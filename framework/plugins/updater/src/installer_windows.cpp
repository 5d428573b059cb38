// Windows: the installer is started by the shell's "open" action
// (ShellExecuteW) with its parameters, no working folder and a shown window;
// a Windows Installer package arrives here as msiexec.exe with the package
// among the parameters.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "fw/system_windows.h"
#include "fw/updater/installer.h"

namespace fw::updater {
namespace {

class ShellInstallerStarter : public InstallerStarter {
 public:
  Status start(const InstallerCommand& command) override {
    if (win::has_nul(command.file) || win::has_nul(command.parameters))
      return make_error(win::error_text(ERROR_INVALID_PARAMETER));
    const std::wstring file = win::to_wide(command.file);
    const std::wstring parameters = win::to_wide(command.parameters);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW));
    if (SUCCEEDED(init)) CoUninitialize();
    if (result > 32) return ok_status();
    return make_error(win::error_text(win::shell_execute_error_code(result)));
  }
};

}  // namespace

std::unique_ptr<InstallerStarter> system_installer_starter() {
  return std::make_unique<ShellInstallerStarter>();
}

std::vector<std::string> current_process_args() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(win::to_utf8(argv[i]));  // [0] is the program
  LocalFree(argv);
  return args;
}

// The Windows folder as the environment names it (SYSTEMROOT).
std::optional<std::string> windows_folder() {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::to_utf8(value);
    }
    value.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace fw::updater
