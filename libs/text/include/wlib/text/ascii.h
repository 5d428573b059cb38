// ASCII character classes and ASCII case: only the letters A-Z and a-z
// change case; every other byte or code point, non-ASCII ones included, is
// left as it is. The character functions take any character type (char,
// unsigned char, char32_t, int).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wlib::text {

// The end of the run of ASCII bytes of d[i..n), eight bytes at a time while
// they last: runs of ASCII are the common case of every text decoder.
inline std::size_t ascii_run_end(const unsigned char* d, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  while (i < n && d[i] < 0x80) ++i;
  return i;
}

template <typename C>
constexpr bool is_ascii_upper(C c) {
  return c >= 'A' && c <= 'Z';
}
template <typename C>
constexpr bool is_ascii_lower(C c) {
  return c >= 'a' && c <= 'z';
}
template <typename C>
constexpr bool is_ascii_alpha(C c) {
  return is_ascii_upper(c) || is_ascii_lower(c);
}
template <typename C>
constexpr bool is_ascii_digit(C c) {
  return c >= '0' && c <= '9';
}
template <typename C>
constexpr bool is_ascii_alnum(C c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
template <typename C>
constexpr bool is_ascii_hex_digit(C c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hexadecimal digit, or -1 for any other character.
template <typename C>
constexpr int hex_digit_value(C c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

template <typename C>
constexpr C to_ascii_lower(C c) {
  return is_ascii_upper(c) ? static_cast<C>(c + ('a' - 'A')) : c;
}
template <typename C>
constexpr C to_ascii_upper(C c) {
  return is_ascii_lower(c) ? static_cast<C>(c - ('a' - 'A')) : c;
}

std::string ascii_lowercase(std::string_view s);
std::string ascii_uppercase(std::string_view s);

// Equal when the texts have the same length and each pair of bytes is equal
// after ASCII lower-casing.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace wlib::text
