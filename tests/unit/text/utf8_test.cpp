// UTF-8 checking, stepping and repair, against a table of the edge cases and
// against the Encoding Standard's UTF-8 decoder written out as its state
// machine, over every short sequence of the bytes where the rules change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wlib/text/utf8.h"

namespace {

using wlib::text::decode_utf8;
using wlib::text::encode_utf8;
using wlib::text::is_valid_utf8;
using wlib::text::next_utf8;
using wlib::text::repair_utf8;
using wlib::text::valid_utf8_prefix;

// The decoder of the Encoding Standard (section "UTF-8 decoder"), one byte
// at a time with its bytes-needed / lower / upper boundary state; an error
// that the byte does not fit makes that byte be processed again.
std::u32string reference_decode(const std::string& in) {
  std::u32string out;
  char32_t cp = 0;
  int seen = 0, needed = 0;
  unsigned lower = 0x80, upper = 0xBF;
  std::size_t i = 0;
  while (true) {
    if (i == in.size()) {
      if (needed != 0) out.push_back(0xFFFD);
      return out;
    }
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      out.push_back(0xFFFD);
      continue;  // the byte is processed again
    }
    ++i;
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0, needed = 0, seen = 0;
    }
  }
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct RepairCase {
  const char* name;
  std::string input;
  std::u32string output;  // code points after repair
  std::size_t valid_prefix;
};

const std::vector<RepairCase>& repair_cases() {
  static const std::vector<RepairCase> cases = {
      {"empty", "", U"", 0},
      {"ascii with nul", bytes({0x41, 0x00, 0x7F}), std::u32string(U"A\0\x7F", 3), 3},
      {"two-byte bounds", bytes({0xC2, 0x80, 0xDF, 0xBF}), U"\u0080\u07FF", 4},
      {"three-byte bounds", bytes({0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), U"\u0800\uFFFF", 6},
      {"around the surrogates", bytes({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), U"\uD7FF\uE000", 6},
      {"four-byte bounds", bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}), U"\U00010000\U0010FFFF",
       8},
      {"a real U+FFFD is valid", bytes({0xEF, 0xBF, 0xBD}), U"\uFFFD", 3},
      // Overlong forms: the lead byte is one error, each continuation another.
      {"overlong nul C0 80", bytes({0xC0, 0x80}), U"\uFFFD\uFFFD", 0},
      {"overlong C1 BF", bytes({0xC1, 0xBF}), U"\uFFFD\uFFFD", 0},
      {"overlong E0 80 80", bytes({0xE0, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD", 0},
      {"overlong E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), U"\uFFFD\uFFFD\uFFFD", 0},
      {"overlong F0 8F BF BF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
      // Encoded surrogates.
      {"surrogate ED A0 80", bytes({0xED, 0xA0, 0x80}), U"\uFFFD\uFFFD\uFFFD", 0},
      {"surrogate pair in six bytes", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB2, 0xA9}),
       U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 0},
      // Above U+10FFFF and bytes that never start a sequence.
      {"F4 90 80 80", bytes({0xF4, 0x90, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
      {"F5 and FF", bytes({0xF5, 0x80, 0xFF}), U"\uFFFD\uFFFD\uFFFD", 0},
      {"stray continuations", bytes({0x41, 0x80, 0xBF}), U"A\uFFFD\uFFFD", 1},
      // Truncated sequences: one U+FFFD for the maximal subpart.
      {"two of three at the end", bytes({0x41, 0xE2, 0x82}), U"A\uFFFD", 1},
      {"three of four at the end", bytes({0xF0, 0x9F, 0x98}), U"\uFFFD", 0},
      {"lone lead at the end", bytes({0xC3}), U"\uFFFD", 0},
      {"cut short by ASCII", bytes({0xE2, 0x82, 0x41, 0xF0, 0x9F, 0x42}), U"\uFFFDA\uFFFDB", 0},
      {"cut short by a new lead", bytes({0xE2, 0xC3, 0xA9}), U"\uFFFD\u00E9", 0},
      // The example of maximal subparts in the Unicode Standard (3.9).
      {"unicode example",
       bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
       U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", 1},
      {"error after a long ASCII run", std::string(20, 'x') + bytes({0xFF}) + "yz",
       std::u32string(20, U'x') + U"\uFFFDyz", 20},
  };
  return cases;
}

TEST(Utf8, RepairCheckAndDecodeFollowTheTable) {
  for (const RepairCase& c : repair_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8(c.input), c.output);
    EXPECT_EQ(repair_utf8(c.input), encode_utf8(c.output));
    EXPECT_EQ(valid_utf8_prefix(c.input), c.valid_prefix);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid_prefix == c.input.size());
    EXPECT_EQ(reference_decode(c.input), c.output) << "the table disagrees with the reference";
  }
}

// Every sequence of up to four bytes drawn from the bytes at which the rules
// change: repair equals the reference decoder, well-formed input is kept as
// it is, and repaired output is always well-formed.
TEST(Utf8, AgreesWithTheReferenceDecoderOnEveryShortSequence) {
  const std::vector<int> alphabet = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                     0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                     0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t failures = 0;
  std::string s;
  const auto check = [&] {
    const std::u32string want = reference_decode(s);
    const std::string repaired = repair_utf8(s);
    const bool valid = want.find(U'\uFFFD') == std::u32string::npos;
    if (decode_utf8(s) != want || repaired != encode_utf8(want) || is_valid_utf8(s) != valid ||
        !is_valid_utf8(repaired) || (valid && repaired != s)) {
      if (++failures <= 5) {
        std::string hex;
        for (unsigned char b : s) hex += " " + std::to_string(b);
        ADD_FAILURE() << "bytes:" << hex;
      }
    }
  };
  const std::size_t n = alphabet.size();
  for (std::size_t len = 1; len <= 4; ++len) {
    std::vector<std::size_t> idx(len, 0);
    while (true) {
      s.clear();
      for (std::size_t k : idx) s.push_back(static_cast<char>(alphabet[k]));
      check();
      std::size_t pos = 0;
      while (pos < len && ++idx[pos] == n) idx[pos++] = 0;
      if (pos == len) break;
    }
  }
  EXPECT_EQ(failures, 0u);
}

TEST(Utf8, NextStepsOverOneSequenceOrOneMaximalSubpart) {
  struct Case {
    std::string input;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {"", 0xFFFD, 0, false},
      {"A\x80", U'A', 1, true},
      {bytes({0xE4, 0xBD, 0xA0, 0x41}), U'\u4F60', 3, true},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), U'\U0001F600', 4, true},
      {bytes({0xF0, 0x9F, 0x98, 0x41}), 0xFFFD, 3, false},
      {bytes({0xE0, 0x9F}), 0xFFFD, 1, false},
      {bytes({0xED, 0xA0}), 0xFFFD, 1, false},
      {bytes({0xC2}), 0xFFFD, 1, false},
      {bytes({0xC0}), 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const auto seq = next_utf8(c.input);
    EXPECT_EQ(seq.code_point, c.code_point) << c.input;
    EXPECT_EQ(seq.length, c.length) << c.input;
    EXPECT_EQ(seq.well_formed, c.well_formed) << c.input;
  }
}

TEST(Utf8, EncodingGivesEachScalarValueItsFormAndOthersTheReplacement) {
  struct Case {
    char32_t c;
    std::string form;
  };
  const Case cases[] = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, bytes({0xC2, 0x80})},
      {0x7FF, bytes({0xDF, 0xBF})},
      {0x800, bytes({0xE0, 0xA0, 0x80})},
      {0xD7FF, bytes({0xED, 0x9F, 0xBF})},
      {0xD800, bytes({0xEF, 0xBF, 0xBD})},
      {0xDFFF, bytes({0xEF, 0xBF, 0xBD})},
      {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {0x110000, bytes({0xEF, 0xBF, 0xBD})},
      {0xFFFFFFFF, bytes({0xEF, 0xBF, 0xBD})},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    wlib::text::append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + c.form) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
