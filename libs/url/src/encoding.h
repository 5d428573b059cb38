// Byte-level helpers shared by the parser and the host parser.
#pragma once

#include <string>
#include <string_view>

#include "wlib/url/url.h"

namespace wlib::url::detail {

// True when byte `b` is in percent-encode set `set`.
bool in_encode_set(unsigned char b, EncodeSet set);

// Appends `b` to `out`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Appends `run`, percent-encoding the bytes that are in `set`.
void append_encoded_run(std::string& out, std::string_view run, EncodeSet set);

// Returns `input` with every ill-formed UTF-8 sequence replaced by U+FFFD
// (one replacement per maximal ill-formed subpart, as the Encoding Standard's
// UTF-8 decoder does).
std::string sanitize_utf8(std::string_view input);
bool is_valid_utf8(std::string_view input);

inline bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alnum(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline char to_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace wlib::url::detail
