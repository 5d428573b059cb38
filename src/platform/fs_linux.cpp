// File-system operations over POSIX calls. A path holding a NUL byte cannot
// reach a system call whole, so it is refused with EINVAL instead of being
// cut short at the NUL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"

namespace velloom::platform {

namespace {

bool has_nul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

fw::Error error_of(int code) {
  return fw::make_error(os_error_text(code));
}

// The folder that holds path: path without its last component. Empty when
// path has a single component.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0, or the errno of the failure.
int make_dirs(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_directory(path) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == path) return err;
  if (int parent_err = make_dirs(parent)) return parent_err;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  if (err == EEXIST && is_directory(path)) return 0;
  return err;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, in buffer or in static storage.
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

fw::Status create_dir_all(const std::string& path) {
  if (path.empty()) return error_of(ENOENT);
  if (has_nul(path)) return error_of(EINVAL);
  if (int err = make_dirs(path)) return error_of(err);
  return fw::ok_status();
}

bool entry_exists(const std::string& path) {
  if (has_nul(path)) return false;
  // Not following a final symbolic link: a link there takes the name even
  // when it points nowhere, so nothing is written through it.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

fw::Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, WriteMode mode) {
  if (has_nul(path)) return error_of(EINVAL);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error_of(errno);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return error_of(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (mode == WriteMode::Flushed && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return error_of(err);
  }
  if (::close(fd) != 0 && errno != EINTR) return error_of(errno);
  return fw::ok_status();
}

fw::Status remove_file(const std::string& path) {
  if (has_nul(path)) return error_of(EINVAL);
  // Removing a name needs write access to its folder only; the file's own
  // mode (read-only included) does not matter here.
  if (::unlink(path.c_str()) != 0) return error_of(errno);
  return fw::ok_status();
}

fw::Status rename_file(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return error_of(EINVAL);
  if (::rename(from.c_str(), to.c_str()) != 0) return error_of(errno);
  return fw::ok_status();
}

char preferred_separator() {
  return '/';
}

}  // namespace velloom::platform
