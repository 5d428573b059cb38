// File-system operations over the Win32 API, on UTF-16 paths converted from
// the UTF-8 text of the commands. Failures carry the system's own message
// for the error code.
#include <windows.h>

#include <optional>
#include <string>

#include "fw/system_windows.h"
#include "platform/fs.h"

namespace velloom::platform {
namespace {

// FILE_INFO_BY_HANDLE_CLASS value of FileDispositionInfoEx and its flags
// (Windows 10 1607 and later); not every SDK names them.
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionInfoEx {
  DWORD flags;
};

fw::Error error_of(DWORD code) {
  return fw::make_error(os_error_text(static_cast<int>(code)));
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Length of the root of a path: "C:\" (3), "C:" (2), "\\server\share\"
// and "\\?\..." forms, "\" (1); 0 for a relative path.
std::size_t root_length(const std::wstring& p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    // \\server\share\ or \\?\C:\ : the root ends after the fourth component
    // start; keep everything up to and including the share's separator.
    std::size_t i = 2, parts = 0;
    while (i < p.size() && parts < 2) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      ++parts;
      if (i < p.size()) ++i;
    }
    return i;
  }
  if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
  if (!p.empty() && is_separator(p[0])) return 1;
  return 0;
}

// The folder that holds path, or nullopt when path is a root or has a single
// relative component (nothing above it to create).
std::optional<std::wstring> parent_of(const std::wstring& path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  if (end <= root) return std::nullopt;
  while (end > root && !is_separator(path[end - 1])) --end;
  while (end > root && is_separator(path[end - 1])) --end;
  if (end == 0) return std::nullopt;
  return path.substr(0, end);
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 0, or the error code of the failure.
DWORD make_dirs(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD err = GetLastError();
  if (is_directory(path)) return 0;
  if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) return err;
  const std::optional<std::wstring> parent = parent_of(path);
  if (!parent || *parent == path) return err;
  if (DWORD parent_err = make_dirs(*parent)) return parent_err;
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  err = GetLastError();
  return is_directory(path) ? 0 : err;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Closes now; 0 or the error code.
  DWORD close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

// Deletes a read-only file through a handle opened for deletion. Tries the
// disposition that ignores the read-only attribute first; where the system
// does not offer it, clears the attribute on the same handle, deletes, and
// puts the attribute back when the deletion is refused. 0 or the error code.
DWORD delete_read_only(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return GetLastError();

  DispositionInfoEx ex{kDispositionDelete | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx), &ex,
                                 sizeof ex))
    return h.close();

  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) return GetLastError();
  const DWORD original = basic.FileAttributes;
  FILE_BASIC_INFO cleared{};  // zero times: leave them as they are
  cleared.FileAttributes = original & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &cleared, sizeof cleared)) return GetLastError();

  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    const DWORD err = GetLastError();
    FILE_BASIC_INFO restore{};
    restore.FileAttributes = original;
    SetFileInformationByHandle(h.get(), FileBasicInfo, &restore, sizeof restore);
    return err;
  }
  return h.close();
}

}  // namespace

std::string os_error_text(int code) {
  return fw::win::error_text(static_cast<DWORD>(code));
}

fw::Status create_dir_all(const std::string& path) {
  if (path.empty()) return error_of(ERROR_PATH_NOT_FOUND);
  if (fw::win::has_nul(path)) return error_of(ERROR_INVALID_NAME);
  if (DWORD err = make_dirs(fw::win::to_wide(path))) return error_of(err);
  return fw::ok_status();
}

bool entry_exists(const std::string& path) {
  if (path.empty() || fw::win::has_nul(path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(fw::win::to_wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

fw::Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, WriteMode mode) {
  if (path.empty()) return error_of(ERROR_PATH_NOT_FOUND);
  if (fw::win::has_nul(path)) return error_of(ERROR_INVALID_NAME);
  Handle file(CreateFileW(fw::win::to_wide(path).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return error_of(GetLastError());
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  constexpr std::size_t kChunk = 1u << 30;  // WriteFile takes a 32-bit count
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(left < kChunk ? left : kChunk);
    DWORD written = 0;
    if (!WriteFile(file.get(), p, want, &written, nullptr)) return error_of(GetLastError());
    if (written == 0) return error_of(ERROR_WRITE_FAULT);
    p += written;
    left -= written;
  }
  if (mode == WriteMode::Flushed && !FlushFileBuffers(file.get())) return error_of(GetLastError());
  if (DWORD err = file.close()) return error_of(err);
  return fw::ok_status();
}

fw::Status remove_file(const std::string& path) {
  if (path.empty()) return error_of(ERROR_FILE_NOT_FOUND);
  if (fw::win::has_nul(path)) return error_of(ERROR_INVALID_NAME);
  const std::wstring wide = fw::win::to_wide(path);
  if (DeleteFileW(wide.c_str())) return fw::ok_status();
  const DWORD err = GetLastError();
  if (err != ERROR_ACCESS_DENIED) return error_of(err);
  // Access is refused for a read-only file as for a folder or a file in use;
  // only the first is removed the other way.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return error_of(err);
  if (DWORD second = delete_read_only(wide)) return error_of(second);
  return fw::ok_status();
}

fw::Status rename_file(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return error_of(ERROR_PATH_NOT_FOUND);
  if (fw::win::has_nul(from) || fw::win::has_nul(to)) return error_of(ERROR_INVALID_NAME);
  if (!MoveFileExW(fw::win::to_wide(from).c_str(), fw::win::to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return error_of(GetLastError());
  return fw::ok_status();
}

char preferred_separator() {
  return '\\';
}

}  // namespace velloom::platform
