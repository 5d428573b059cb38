// Joining a folder and a name into a path. Two rules, kept apart because the
// commands use them for different things:
//
// - append_path_component adds one component to a known folder: one
//   separator between them, none when the folder already ends with it (the
//   backup folder inside Documents).
// - join_path joins a folder that the page names with a file name: in the
//   Windows form a backslash unless the folder already ends with a backslash
//   or a slash, and none after a bare drive ("C:"); in the POSIX form a slash
//   unless the folder ends with one. The folder is not normalised.
#pragma once

#include <string>
#include <string_view>

namespace velloom {

// `folder` + one `separator` (none when `folder` already ends with it) + `name`.
std::string append_path_component(std::string folder, std::string_view name, char separator);
// The same with the platform's separator.
std::string append_native_path_component(std::string folder, std::string_view name);

// Windows form: the folder, a backslash unless the folder ends with a
// backslash or a slash or is only a drive letter and a colon, then the name.
std::string join_path_windows(std::string_view folder, std::string_view name);
// POSIX form: the folder, a slash unless it already ends with one, the name.
std::string join_path_posix(std::string_view folder, std::string_view name);
// The form of the given separator: '\\' joins as Windows does, '/' as POSIX.
std::string join_path(std::string_view folder, std::string_view name, char separator);
// The form of the platform being run on.
std::string join_native_path(std::string_view folder, std::string_view name);

}  // namespace velloom
