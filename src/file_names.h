// Safe file names and the joining of a folder and a file name.
//
// sanitize_file_name reduces a wanted name to one plain file name that stays
// inside the target folder, with the same rules on every platform: the last
// component of the name read as a Windows path, none of the nine characters
// that Windows refuses in file names, no white space at either end, no dot at
// the end, and never empty.
#pragma once

#include <string>
#include <string_view>

namespace velloom {

// True for exactly \ / : * ? " < > |.
bool is_forbidden_file_name_char(char32_t c);

// default_name must be a non-empty name that these rules leave unchanged.
std::string sanitize_file_name(std::string_view wanted, std::string_view default_name);

// The last normal component of a Windows path, or an empty view when it has
// none (empty, only separators, a prefix and "." components, or ending in
// ".."). The first step of sanitize_file_name.
std::string_view windows_file_name(std::string_view path);

// Windows form: the folder, a backslash unless the folder ends with a
// backslash or a slash or is only a drive letter and a colon, then the name.
// The folder is not normalised.
std::string join_path_windows(std::string_view folder, std::string_view name);
// POSIX form: the folder, a slash unless it already ends with one, the name.
std::string join_path_posix(std::string_view folder, std::string_view name);
// The form of the given separator: '\\' joins as Windows does, '/' as POSIX.
std::string join_path(std::string_view folder, std::string_view name, char separator);

}  // namespace velloom
