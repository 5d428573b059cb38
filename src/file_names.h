// Safe file names (path_join.h beside it joins a folder and a name).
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

}  // namespace velloom
