// ASCII case and percent-decoding.
#include <gtest/gtest.h>

#include <string>

#include "wlib/text/ascii.h"
#include "wlib/text/percent.h"

namespace {

using namespace wlib::text;

TEST(PercentDecode, DecodesOnlyAPercentSignWithTwoHexDigits) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/path.html", "plain/path.html"},
      {"%41%4a%4A%7e", "AJJ~"},
      {"a%20b", "a b"},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"%zz%4%", "%zz%4%"},  // not two hex digits: kept
      {"%", "%"},            // at the end
      {"%4", "%4"},          // one digit at the end
      {"%%41", "%A"},        // the first '%' has no digits; the second has
      {"%2541", "%41"},      // decoded once, not again
      {"%00x", std::string("\0x", 2)},
      {"%FF%fe", "\xFF\xFE"},  // any byte, not necessarily UTF-8
      {"%G1%1G", "%G1%1G"},
      {"+", "+"},  // '+' is not a blank here
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("Content-TYPE: A-Z@[`{ 09"), "content-type: a-z@[`{ 09");
  EXPECT_EQ(ascii_uppercase("https_proxy a-z@[`{"), "HTTPS_PROXY A-Z@[`{");
  // Bytes above 0x7F (here the UTF-8 of "É" and "ß") are left alone.
  EXPECT_EQ(ascii_lowercase("\xC3\x89\xC3\x9F"), "\xC3\x89\xC3\x9F");
  EXPECT_EQ(ascii_uppercase("\xC3\xA9"), "\xC3\xA9");
  // Every byte value: only A-Z and a-z change, and only by the case offset.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char lo = to_ascii_lower(c), up = to_ascii_upper(c);
    EXPECT_EQ(lo, b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(up, b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c) << b;
  }
  // Code points: the Kelvin sign and the long s do not fold to ASCII.
  EXPECT_EQ(to_ascii_lower(U'\u212A'), U'\u212A');
  EXPECT_EQ(to_ascii_upper(U'\u017F'), U'\u017F');
  EXPECT_EQ(to_ascii_lower(U'Q'), U'q');
}

TEST(AsciiCase, ComparisonIgnoresOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"content-length", "Content-Length", true},
      {"POST", "post", true},
      {"pOsT", "PoSt", true},
      {"post", "post ", false},  // length differs
      {" post", "post", false},
      {"post", "pos", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case offset but are not letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"K", "\xE2\x84\xAA", false},     // the Kelvin sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiClasses, HexDigitsAndLetters) {
  for (int b = 0; b < 256; ++b) {
    const bool digit = b >= '0' && b <= '9';
    const bool alpha = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    const bool hex = digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    const char c = static_cast<char>(b);
    EXPECT_EQ(is_ascii_digit(c), digit) << b;
    EXPECT_EQ(is_ascii_alpha(c), alpha) << b;
    EXPECT_EQ(is_ascii_alnum(c), digit || alpha) << b;
    EXPECT_EQ(is_ascii_hex_digit(c), hex) << b;
    EXPECT_EQ(hex_digit_value(c), hex ? std::stoi(std::string(1, c), nullptr, 16) : -1) << b;
  }
  EXPECT_FALSE(is_ascii_alpha(U'\u00E9'));
  EXPECT_EQ(hex_digit_value(U'\uFF21'), -1);  // fullwidth A
}

}  // namespace
