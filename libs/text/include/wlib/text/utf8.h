// UTF-8: checking, decoding one sequence at a time, and repair.
//
// Well-formed means the Unicode definition (table 3-7): no stray or missing
// continuation bytes, no overlong forms, no encoded surrogates, nothing above
// U+10FFFF. Repair replaces each maximal ill-formed subpart with one U+FFFD,
// the replacement that the Encoding Standard's UTF-8 decoder makes: the lead
// byte and the continuation bytes that still fit it are one error, and the
// first byte that does not fit starts the next sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wlib::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Utf8Sequence {
  // The scalar value; U+FFFD when the sequence is ill-formed.
  char32_t code_point = kReplacementCharacter;
  // The bytes taken: the whole sequence (1 to 4), or the maximal ill-formed
  // subpart (1 to 3) that one U+FFFD replaces.
  std::size_t length = 0;
  bool well_formed = false;
};

// The sequence at the front of `s`. An empty `s` gives length 0.
Utf8Sequence next_utf8(std::string_view s);

// The length in bytes of the longest well-formed prefix of `s`.
std::size_t valid_utf8_prefix(std::string_view s);

// True when all of `s` is well-formed.
inline bool is_valid_utf8(std::string_view s) {
  return valid_utf8_prefix(s) == s.size();
}

// `s` with each maximal ill-formed subpart replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF,
// which have none, appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The UTF-8 form of a sequence of code points, each as append_utf8 writes it.
std::string encode_utf8(std::u32string_view code_points);

// The code points of `s`, each maximal ill-formed subpart read as U+FFFD.
std::u32string decode_utf8(std::string_view s);

}  // namespace wlib::text
