// A stand-in for the product's installer in the Windows tests: it records
// how it was started and ends at once. The record goes to the file named by
// VELLOOM_INSTALLER_RECORD: the first line is the parameter text after the
// program's name, exactly as the system passed it; then every argument as
// the system's own splitting gives it, one per line. Written to a
// temporary name first and then renamed, so that a reader never sees half
// a record.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The command line without the program's name and the blanks after it,
// the name being split as the C runtime splits argv[0].
std::wstring parameters_of(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int wmain() {
  wchar_t record[32768];
  const DWORD n = GetEnvironmentVariableW(L"VELLOOM_INSTALLER_RECORD", record, 32768);
  if (n == 0 || n >= 32768) return 2;
  const std::wstring target(record, n);

  const wchar_t* line = GetCommandLineW();
  std::string text = utf8(parameters_of(line)) + "\n";
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(line, &argc)) {
    for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
    LocalFree(argv);
  }

  const std::wstring part = target + L".part";
  HANDLE h =
      CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != text.size()) return 4;
  return MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
