// White space checked against ICU's White_Space property (ICU is a system
// library on Linux only).
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "text.h"

namespace velloom {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The 25 code points, checked against ICU's White_Space property for every
// code point, both as a code point and as UTF-8 found from either end.
TEST(WhiteSpace, AgreesWithTheUnicodePropertyForEveryCodePoint) {
  int white = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool expected = u_isUWhiteSpace(static_cast<UChar32>(c));
    ASSERT_EQ(is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
    const std::string s = utf8(c);
    const std::string framed = "x" + s + "y";
    ASSERT_EQ(white_space_length_at(framed, 1), expected ? s.size() : 0)
        << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(white_space_length_before(framed, 1 + s.size()), expected ? s.size() : 0)
        << std::hex << static_cast<unsigned>(c);
    white += expected;
  }
  EXPECT_EQ(white, 25);
}

}  // namespace
}  // namespace velloom
