// White space as the native side trims and drops it: the 25 code points with
// the Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), found in
// UTF-8 text by their exact byte sequences. Bytes that do not form one of
// these sequences (invalid UTF-8 included) are never white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velloom {

bool is_white_space(char32_t code_point);

// Bytes taken by the white-space character that starts at text[pos]; 0 when
// none starts there (or pos is at or past the end).
std::size_t white_space_length_at(std::string_view text, std::size_t pos);
// Bytes taken by the white-space character that ends just before text[end];
// 0 when none ends there.
std::size_t white_space_length_before(std::string_view text, std::size_t end);

std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// A copy of the text with every white-space character removed.
std::string remove_white_space(std::string_view text);

}  // namespace velloom
