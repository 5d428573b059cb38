/*
 * Joins a folder and a name into one path string by two rules: adding one component after a given
 * separator, and joining in the Windows or POSIX form picked by a separator character. The native
 * variants take the separator from platform::preferred_separator, and join_path_posix reuses
 * append_path_component with '/'.
 */
#include "path_join.h"

#include "platform/fs.h"
#include "wlib/text/ascii.h"

namespace velloom {

std::string append_path_component(std::string folder, std::string_view name, char separator) {
  // An empty folder gets the separator too, so ("", "a", '/') gives "/a"; ("docs/", "a", '/')
  // keeps its one slash and gives "docs/a".
  if (folder.empty() || folder.back() != separator) folder.push_back(separator);
  folder.append(name);
  return folder;
}

std::string append_native_path_component(std::string folder, std::string_view name) {
  return append_path_component(std::move(folder), name, platform::preferred_separator());
}

std::string join_path_windows(std::string_view folder, std::string_view name) {
  std::string out(folder);
  const bool ends_with_separator = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  // A bare drive takes no backslash: ("C:", "x") gives "C:x", while ("C", "x") gives "C\x" and
  // ("C:/", "x") keeps the slash and gives "C:/x".
  const bool bare_drive = folder.size() == 2 && wlib::text::is_ascii_alpha(folder[0]) && folder[1] == ':';
  if (!ends_with_separator && !bare_drive) out.push_back('\\');
  out.append(name);
  return out;
}

std::string join_path_posix(std::string_view folder, std::string_view name) {
  // Only the slash separates: the folder's rule and the component's agree.
  return append_path_component(std::string(folder), name, '/');
}

std::string join_path(std::string_view folder, std::string_view name, char separator) {
  // Only a backslash picks the Windows form; any other separator character joins as POSIX with
  // '/'.
  return separator == '\\' ? join_path_windows(folder, name) : join_path_posix(folder, name);
}

std::string join_native_path(std::string_view folder, std::string_view name) {
  return join_path(folder, name, platform::preferred_separator());
}

}  // namespace velloom
