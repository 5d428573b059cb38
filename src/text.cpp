/*
 * Finds white space in UTF-8 text by matching encoded byte sequences, without decoding.
 * white_space_length_at and white_space_length_before each measure one white-space character,
 * forward from or backward to a position. The trimming and removal functions loop over these two.
 * The string_views they return point into the caller's text, so that text must outlive them.
 */
#include "text.h"

namespace velloom {

namespace {

inline bool ascii_white_space(unsigned char c) {
  // 0x09..0x0D covers tab, line feed, vertical tab, form feed and carriage return.
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// Two-byte sequences: U+0085 (C2 85) and U+00A0 (C2 A0).
inline bool two_byte_white_space(unsigned char b0, unsigned char b1) {
  return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);
}

// Three-byte sequences: U+1680 (E1 9A 80), U+2000..U+200A (E2 80 80..8A),
// U+2028/U+2029 (E2 80 A8/A9), U+202F (E2 80 AF), U+205F (E2 81 9F) and
// U+3000 (E3 80 80).
inline bool three_byte_white_space(unsigned char b0, unsigned char b1, unsigned char b2) {
  switch (b0) {
    case 0xE1:
      return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      // E2 80 80..8A are U+2000..U+200A.
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3:
      return b1 == 0x80 && b2 == 0x80;
    default:
      return false;
  }
}

inline unsigned char byte_at(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return 0;
  const unsigned char b0 = byte_at(text, pos);
  // A byte below 0x80 is a whole character, so it never starts a longer sequence.
  if (b0 < 0x80) return ascii_white_space(b0) ? 1 : 0;
  // The second byte must exist: for "a\xC2" with pos 1, pos + 1 equals n and the result is 0.
  if (b0 == 0xC2) return pos + 1 < n && two_byte_white_space(b0, byte_at(text, pos + 1)) ? 2 : 0;
  // E1, E2 and E3 are the only lead bytes in the table, and two more bytes must lie inside the
  // text.
  if (b0 >= 0xE1 && b0 <= 0xE3 && pos + 2 < n &&
      three_byte_white_space(b0, byte_at(text, pos + 1), byte_at(text, pos + 2))) {
    return 3;
  }
  return 0;
}

std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) return 0;
  // Continuation bytes are 0x80 or above, so they never pass the ASCII test; the longer checks
  // follow.
  if (ascii_white_space(byte_at(text, end - 1))) return 1;
  if (end >= 2 && two_byte_white_space(byte_at(text, end - 2), byte_at(text, end - 1))) return 2;
  if (end >= 3 &&
      three_byte_white_space(byte_at(text, end - 3), byte_at(text, end - 2), byte_at(text, end - 1))) {
    return 3;
  }
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t len = white_space_length_at(text, pos)) pos += len;
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t len = white_space_length_before(text, end)) end -= len;
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  // The start is trimmed first, so the end pass works on the already shortened view.
  return trim_white_space_end(trim_white_space_start(text));
}

// Bytes that are not white space are copied one at a time, so invalid UTF-8 passes through
// unchanged. The reserve is the upper bound of the output size.
std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t len = white_space_length_at(text, pos)) {
      pos += len;
    } else {
      out.push_back(text[pos++]);
    }
  }
  return out;
}

}  // namespace velloom
