// Helpers of the Windows tests: temporary folders, files read back whole,
// Unix paths of the build seen through Wine's Z: drive, waiting for a file
// that another process writes.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "fw/system_windows.h"

namespace velloom::wintest {

// A Unix path as Windows programs under Wine see it (the Z: drive is /).
inline std::string unix_to_windows(const std::string& unix_path) {
  // Prefixes Z: and turns every slash into a backslash; for example, /tmp/a becomes Z:\tmp\a. The
  // path is taken to be absolute.
  std::string out = "Z:";
  for (char c : unix_path) out += c == '/' ? '\\' : c;
  return out;
}

inline std::string env(const char* name) {
  // Called with no buffer, this returns the size including the terminating null, or 0 when the
  // variable is unset, which gives an empty string.
  const DWORD size = GetEnvironmentVariableW(fw::win::to_wide(name).c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(fw::win::to_wide(name).c_str(), value.data(), size);
  // The second call returns the length without the null, so the resize drops it.
  value.resize(n);
  return fw::win::to_utf8(value);
}

inline void set_env(const char* name, const std::string& value) {
  SetEnvironmentVariableW(fw::win::to_wide(name).c_str(), fw::win::to_wide(value).c_str());
}

inline bool exists(const std::string& path) {
  return GetFileAttributesW(fw::win::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool is_dir(const std::string& path) {
  const DWORD a = GetFileAttributesW(fw::win::to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::optional<std::string> read_file(const std::string& path) {
  // Read and write sharing lets the code read a file that its writer still holds open.
  HANDLE h = CreateFileW(fw::win::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces any existing file, and success needs every byte written in the one
  // call.
  HANDLE h = CreateFileW(fw::win::to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok =
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  CloseHandle(h);
  return ok;
}

// Polls until pred() holds or the time is up.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // pred is tried before the deadline is checked, so a condition that already holds returns at
  // once; otherwise it is retried every 50 ms.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Removes a folder tree (read-only entries included).
inline void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      // Clearing the attributes is what lets read-only entries be deleted.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // The folder itself goes last, because it can only be removed once it is empty; failures are
  // ignored throughout.
  RemoveDirectoryW(dir.c_str());
}

// A fresh folder under the user's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    std::wstring root(base, n);
    // GetTempPathW ends its path with a backslash, which is dropped because the name below starts
    // with one.
    if (!root.empty() && root.back() == L'\\') root.pop_back();
    // Process id, tick count and a per-process counter keep two folders made within the same tick
    // apart.
    static unsigned counter = 0;
    const std::wstring name = L"\\vltest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    wide_ = root + name;
    CreateDirectoryW(wide_.c_str(), nullptr);
    path_ = fw::win::to_utf8(wide_);
  }
  ~TempDir() { remove_tree(wide_); }
  // Copies are refused, so only one destructor removes the tree.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Joins a name with a backslash; for example, dir / "a.txt" gives the folder's path followed by
  // \a.txt.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::wstring wide_;
  std::string path_;
};

}  // namespace velloom::wintest
