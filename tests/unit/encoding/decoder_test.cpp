// Decoder behaviour on well-formed and malformed input, case by case.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using enc_test::hex;
using enc_test::utf8;

// One table-driven case: the encoding label, the input written as spaced hex pairs, and the code
// points the decoder must yield. Both sides are compared as UTF-8 text, so an empty u32string
// means empty output.
struct DecodeCase {
  std::string encoding;
  std::string bytes;  // hex
  std::u32string expected;
};

// Googletest calls this overload to name a failing parameter, so a report shows the label and the
// hex bytes instead of a raw dump of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.encoding << " [" << c.bytes << "]";
}

class Decode : public testing::TestWithParam<DecodeCase> {};

// Decodes through enc_test::decode_bytes, which keeps a leading byte order mark in the text: the
// UTF-8 case EF BB BF 41 and the UTF-16LE case FF FE 41 00 both expect U+FEFF followed by A.
TEST_P(Decode, WithoutBom) {
  const DecodeCase& c = GetParam();
  const std::string got = enc_test::decode_bytes(hex(c.bytes), c.encoding);
  const std::string want = utf8(c.expected);
  // Both sides are also listed as code points, because a mismatch between invisible or replacement
  // characters is hard to read as raw UTF-8.
  EXPECT_EQ(got, want) << "expected " << enc_test::code_points(want) << ", got "
                       << enc_test::code_points(got);
}

// R is U+FFFD, the replacement character, and rep(n) builds n of them. An expected rep(3)
// therefore means three separate errors, not one error spanning three bytes.
constexpr char32_t R = 0xFFFD;
std::u32string rep(int n) {
  return std::u32string(static_cast<std::size_t>(n), R);
}

// The cut-short rule is traced by E2 28 A1. E2 opens a three-byte sequence and 28 is not a
// continuation byte, so E2 alone becomes one U+FFFD. Then 28 is decoded again as '(', and A1 is a
// stray continuation, another U+FFFD. ED 9F BF and EE 80 80 sit just outside the surrogate range
// and decode normally.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decode,
    testing::Values(
        DecodeCase{"UTF-8", "", U""}, DecodeCase{"UTF-8", "41 7F", U"A\x7F"},
        DecodeCase{"UTF-8", "C3 A9 E2 82 AC F0 9F 98 80", U"\u00E9\u20AC\U0001F600"},
        DecodeCase{"UTF-8", "C2 80 DF BF E0 A0 80 EF BF BF F0 90 80 80 F4 8F BF BF",
                   U"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        DecodeCase{"UTF-8", "EF BB BF 41", U"\uFEFFA"},  // no BOM removal here
        // Overlong forms: each byte is an error.
        DecodeCase{"UTF-8", "C0 80", rep(2)}, DecodeCase{"UTF-8", "C1 BF", rep(2)},
        DecodeCase{"UTF-8", "E0 80 80", rep(3)}, DecodeCase{"UTF-8", "E0 9F BF", rep(3)},
        DecodeCase{"UTF-8", "F0 80 80 80", rep(4)}, DecodeCase{"UTF-8", "F0 8F BF BF", rep(4)},
        // Surrogates and code points past U+10FFFF.
        DecodeCase{"UTF-8", "ED A0 80", rep(3)}, DecodeCase{"UTF-8", "ED BF BF", rep(3)},
        DecodeCase{"UTF-8", "ED 9F BF", U"\uD7FF"}, DecodeCase{"UTF-8", "EE 80 80", U"\uE000"},
        DecodeCase{"UTF-8", "ED A0 BD ED B8 80", rep(6)}, DecodeCase{"UTF-8", "F4 90 80 80", rep(4)},
        DecodeCase{"UTF-8", "F5 80 80 80", rep(4)}, DecodeCase{"UTF-8", "F7 BF BF BF", rep(4)},
        DecodeCase{"UTF-8", "F8 88 80 80 80", rep(5)}, DecodeCase{"UTF-8", "FC 84 80 80 80 80", rep(6)},
        DecodeCase{"UTF-8", "FE FF", rep(2)},
        // Stray continuation bytes.
        DecodeCase{"UTF-8", "80", rep(1)}, DecodeCase{"UTF-8", "BF 41 80 80", U"\uFFFDA\uFFFD\uFFFD"},
        // A sequence cut short: one error for the bytes so far; the breaking byte is processed again.
        DecodeCase{"UTF-8", "C3", rep(1)}, DecodeCase{"UTF-8", "E2 82", rep(1)},
        DecodeCase{"UTF-8", "F0 9F 98", rep(1)}, DecodeCase{"UTF-8", "41 F0 9F", U"A\uFFFD"},
        DecodeCase{"UTF-8", "E2 82 41", U"\uFFFDA"}, DecodeCase{"UTF-8", "F0 9F 41 41", U"\uFFFDAA"},
        DecodeCase{"UTF-8", "C3 C3 A9", U"\uFFFD\u00E9"}, DecodeCase{"UTF-8", "E2 28 A1", U"\uFFFD(\uFFFD"},
        DecodeCase{"UTF-8", "F0 9F 98 F0 9F 98 80", U"\uFFFD\U0001F600"},
        DecodeCase{"UTF-8", "E0 A0 C0 80", rep(3)}, DecodeCase{"UTF-8", "F4 8F 41", U"\uFFFDA"}));

// The lone-surrogate rule is traced by 00 DC 00 D8: the first unit is a trail surrogate with no
// lead, one error, and the second is a lead surrogate with nothing after it, a second error. In 3D
// D8 3D D8 00 DE the first lead is dropped as an error and the second pairs with 00 DE.
INSTANTIATE_TEST_SUITE_P(
    Utf16, Decode,
    testing::Values(
        DecodeCase{"UTF-16LE", "", U""}, DecodeCase{"UTF-16LE", "41 00 E9 00 AC 20", U"A\u00E9\u20AC"},
        DecodeCase{"UTF-16BE", "00 41 00 E9 20 AC", U"A\u00E9\u20AC"},
        DecodeCase{"UTF-16LE", "3D D8 00 DE", U"\U0001F600"},
        DecodeCase{"UTF-16BE", "D8 3D DE 00", U"\U0001F600"},
        DecodeCase{"UTF-16LE", "00 D8 00 DC FF DB FF DF", U"\U00010000\U0010FFFF"},
        DecodeCase{"UTF-16LE", "FF FE 41 00", U"\uFEFFA"},
        // Odd byte counts: one error for the last byte.
        DecodeCase{"UTF-16LE", "41", rep(1)}, DecodeCase{"UTF-16LE", "41 00 42", U"A\uFFFD"},
        DecodeCase{"UTF-16BE", "00 41 00", U"A\uFFFD"},
        // Lone surrogates.
        DecodeCase{"UTF-16LE", "3D D8", rep(1)}, DecodeCase{"UTF-16LE", "3D D8 41 00", U"\uFFFDA"},
        DecodeCase{"UTF-16LE", "00 DE 41 00", U"\uFFFDA"}, DecodeCase{"UTF-16BE", "DC 00", rep(1)},
        DecodeCase{"UTF-16BE", "D8 3D 00 41", U"\uFFFDA"},
        DecodeCase{"UTF-16LE", "3D D8 3D D8 00 DE", U"\uFFFD\U0001F600"},
        DecodeCase{"UTF-16LE", "00 DC 00 D8", rep(2)},
        // A lead surrogate and an odd byte at the end: a single error.
        DecodeCase{"UTF-16LE", "3D D8 00", rep(1)}, DecodeCase{"UTF-16BE", "D8 3D DE", rep(1)}));

// The replacement encoding turns any non-empty input, whatever its length, into exactly one
// U+FFFD, and empty input into nothing. The x-user-defined expectation is built with an explicit
// length of 5 because the leading U+0000 would otherwise end the literal; its cases show 0x80
// becoming U+F780 and 0xFF becoming U+F7FF.
INSTANTIATE_TEST_SUITE_P(
    SingleByte, Decode,
    testing::Values(
        DecodeCase{"windows-1252", "41 80 81 9F FF", U"A\u20AC\u0081\u0178\u00FF"},
        DecodeCase{"windows-1252", "", U""}, DecodeCase{"ISO-8859-2", "A1 FF", U"\u0104\u02D9"},
        DecodeCase{"ISO-8859-3", "A5", rep(1)},  // no entry
        DecodeCase{"ISO-8859-8", "FF 41", U"\uFFFDA"}, DecodeCase{"ISO-8859-8-I", "E0", U"\u05D0"},
        DecodeCase{"KOI8-U", "A4 C1", U"\u0454\u0430"},
        DecodeCase{"x-mac-cyrillic", "80 FF", U"\u0410\u20AC"}, DecodeCase{"windows-874", "DB", rep(1)},
        DecodeCase{"x-user-defined", "00 41 7F 80 FF", std::u32string(U"\u0000A\x7F\uF780\uF7FF", 5)},
        DecodeCase{"replacement", "", U""}, DecodeCase{"replacement", "41", rep(1)},
        DecodeCase{"replacement", "41 42 43 FF", rep(1)}));

// The reprocessing rule is traced by 81 30 81 41. The fourth byte is wrong, so 81 yields one
// U+FFFD and 30 is decoded again as '0'. The remaining 81 41 is then read afresh as a two-byte
// pair, giving U+4E04. The last case shows a complete four-byte sequence followed by a truncated
// one, which adds only a single error.
INSTANTIATE_TEST_SUITE_P(
    Gb18030, Decode,
    testing::Values(
        DecodeCase{"GBK", "C4 E3 BA C3", U"\u4F60\u597D"}, DecodeCase{"gb18030", "80", U"\u20AC"},
        DecodeCase{"gb18030", "FF", rep(1)}, DecodeCase{"gb18030", "81 40", U"\u4E02"},
        DecodeCase{"gb18030", "A1 A1", U"\u3000"}, DecodeCase{"gb18030", "A8 BC", U"\u1E3F"},
        // Two-byte entries from the 2022 edition: vertical forms instead of private use.
        DecodeCase{"gb18030", "A6 D9 A6 DF", U"\uFE10\uFE16"}, DecodeCase{"gb18030", "FE 59", U"\u9FB4"},
        // Bad trail bytes: an ASCII one is processed again.
        DecodeCase{"gb18030", "81", rep(1)}, DecodeCase{"gb18030", "81 7F", U"\uFFFD\x7F"},
        DecodeCase{"gb18030", "81 FF", rep(1)}, DecodeCase{"gb18030", "81 20 41", U"\uFFFD A"},
        // Four-byte sequences.
        DecodeCase{"gb18030", "81 30 81 30", U"\u0080"}, DecodeCase{"gb18030", "81 30 84 36", U"\u00A5"},
        DecodeCase{"gb18030", "81 35 F4 37", U"\uE7C7"}, DecodeCase{"GBK", "84 31 A4 39", U"\uFFFF"},
        DecodeCase{"gb18030", "84 31 A5 30", rep(1)}, DecodeCase{"gb18030", "8F 39 FE 39", rep(1)},
        DecodeCase{"gb18030", "90 30 81 30", U"\U00010000"},
        DecodeCase{"gb18030", "E3 32 9A 35", U"\U0010FFFF"}, DecodeCase{"gb18030", "E3 32 9A 36", rep(1)},
        DecodeCase{"gb18030", "FE 39 FE 39", rep(1)},
        // Cut short at the end: a single error.
        DecodeCase{"gb18030", "81 30", rep(1)}, DecodeCase{"gb18030", "81 30 81", rep(1)},
        DecodeCase{"gb18030", "41 81 30 81", U"A\uFFFD"},
        // Broken by a wrong third or fourth byte: the bytes after the first are processed again.
        DecodeCase{"gb18030", "81 30 41", U"\uFFFD0A"},
        DecodeCase{"gb18030", "81 30 81 41", U"\uFFFD0\u4E04"},
        DecodeCase{"gb18030", "81 30 81 FF", U"\uFFFD0\uFFFD"},
        DecodeCase{"gb18030", "81 30 81 30 81 30", U"\u0080\uFFFD"}));

// A lead byte followed by an ASCII byte it cannot pair with, as in A1 7F, gives one error and the
// ASCII byte is still output. A lead byte at the end of input, as in A4 or the last byte of A4 40
// A4, is one error. The 88 62 style pairs each expand to two code points.
INSTANTIATE_TEST_SUITE_P(
    Big5, Decode,
    testing::Values(
        DecodeCase{"Big5", "A4 40 A4 A4", U"\u4E00\u4E2D"}, DecodeCase{"Big5", "87 45", U"\U00027267"},
        DecodeCase{"Big5", "88 62 88 64 88 A3 88 A5", U"\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
        DecodeCase{"Big5", "80", rep(1)}, DecodeCase{"Big5", "FF", rep(1)}, DecodeCase{"Big5", "A4", rep(1)},
        DecodeCase{"Big5", "81 41", U"\uFFFDA"}, DecodeCase{"Big5", "A1 7F", U"\uFFFD\x7F"},
        DecodeCase{"Big5", "A1 80 41", U"\uFFFDA"}, DecodeCase{"Big5", "A4 40 A4", U"\u4E00\uFFFD"}));

// In Shift_JIS 81 39 the trail is below the valid range, so 81 becomes one error and 39 is output
// as '9'. In 82 A0 82, a complete pair is followed by a lead cut off by the end, giving one error.
// Each of A0 FD FE FF fails on its own, so the case expects four errors.
INSTANTIATE_TEST_SUITE_P(
    Japanese, Decode,
    testing::Values(
        // EUC-JP.
        DecodeCase{"EUC-JP", "A4 A2 B0 A1", U"\u3042\u4E9C"},
        DecodeCase{"EUC-JP", "8E A1 8E DF", U"\uFF61\uFF9F"}, DecodeCase{"EUC-JP", "8F A2 AF", U"\u02D8"},
        DecodeCase{"EUC-JP", "8E E0", rep(1)}, DecodeCase{"EUC-JP", "8E 41", U"\uFFFDA"},
        DecodeCase{"EUC-JP", "8E", rep(1)}, DecodeCase{"EUC-JP", "8F", rep(1)},
        DecodeCase{"EUC-JP", "8F A1", rep(1)}, DecodeCase{"EUC-JP", "8F A1 41", U"\uFFFDA"},
        DecodeCase{"EUC-JP", "8F 41", U"\uFFFDA"}, DecodeCase{"EUC-JP", "8F 8E A1", U"\uFFFD\uFFFD"},
        DecodeCase{"EUC-JP", "8F A1 A1", rep(1)}, DecodeCase{"EUC-JP", "A4 41", U"\uFFFDA"},
        DecodeCase{"EUC-JP", "A4", rep(1)}, DecodeCase{"EUC-JP", "80 A0 FF", rep(3)},
        // Shift_JIS.
        DecodeCase{"Shift_JIS", "82 A0 88 9F 81 41", U"\u3042\u4E9C\u3001"},
        DecodeCase{"Shift_JIS", "80 A1 DF", U"\u0080\uFF61\uFF9F"},
        DecodeCase{"Shift_JIS", "A0 FD FE FF", rep(4)},
        DecodeCase{"Shift_JIS", "F0 40 F9 FC", U"\uE000\uE757"}, DecodeCase{"Shift_JIS", "81", rep(1)},
        DecodeCase{"Shift_JIS", "81 7F", U"\uFFFD\x7F"}, DecodeCase{"Shift_JIS", "81 39", U"\uFFFD9"},
        DecodeCase{"Shift_JIS", "81 FD", rep(1)}, DecodeCase{"Shift_JIS", "82 A0 82", U"\u3042\uFFFD"}));

// 1B 28 49 1B 24 50 traces a broken escape. After switching to the half-width set, 1B 24 50 is no
// known escape, so ESC yields one U+FFFD and 24 and 50 are decoded again in the current set, as
// U+FF64 and U+FF90. In ASCII mode 0E and 0F are errors while 0D and 10 pass through.
INSTANTIATE_TEST_SUITE_P(
    Iso2022Jp, Decode,
    testing::Values(
        DecodeCase{"ISO-2022-JP", "41 0A 7F", U"A\n\x7F"}, DecodeCase{"ISO-2022-JP", "0E 0F 80 FF", rep(4)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 30 21 1B 28 42 41", U"\u4E9CA"},
        DecodeCase{"ISO-2022-JP", "1B 24 40 30 21 21 21", U"\u4E9C\u3000"},
        DecodeCase{"ISO-2022-JP", "1B 28 4A 5C 7E 41", U"\u00A5\u203EA"},
        DecodeCase{"ISO-2022-JP", "1B 28 49 21 5F", U"\uFF61\uFF9F"},
        DecodeCase{"ISO-2022-JP", "1B 28 49 60 20", rep(2)},
        // An escape sequence right at the start, or after output, is no error...
        DecodeCase{"ISO-2022-JP", "1B 28 42", U""}, DecodeCase{"ISO-2022-JP", "41 1B 28 42 42", U"AB"},
        // ...but two in a row are.
        DecodeCase{"ISO-2022-JP", "1B 28 42 1B 28 42", rep(1)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 1B 28 42 41", U"\uFFFDA"},
        DecodeCase{"ISO-2022-JP", "1B 28 42 1B 24 42 30 21", U"\uFFFD\u4E9C"},
        // Unknown or cut-short escapes: one error, the bytes after ESC are processed again.
        DecodeCase{"ISO-2022-JP", "1B", rep(1)}, DecodeCase{"ISO-2022-JP", "1B 41", U"\uFFFDA"},
        DecodeCase{"ISO-2022-JP", "1B 28", U"\uFFFD("}, DecodeCase{"ISO-2022-JP", "1B 28 41", U"\uFFFD(A"},
        DecodeCase{"ISO-2022-JP", "1B 24 41", U"\uFFFD$A"},
        DecodeCase{"ISO-2022-JP", "1B 28 4A 1B 5C", U"\uFFFD\u00A5"},
        DecodeCase{"ISO-2022-JP", "1B 28 4A 1B 1B 28 49 50", U"\uFFFD\uFF90"},
        DecodeCase{"ISO-2022-JP", "1B 28 49 1B 24 40 50 50", U"\uFFFD\u4F69"},
        DecodeCase{"ISO-2022-JP", "1B 28 49 1B 24 50", U"\uFFFD\uFF64\uFF90"},
        DecodeCase{"ISO-2022-JP", "0D 0E 0F 10", U"\r\uFFFD\uFFFD\x10"},
        // Two-byte mode: lead and trail byte handling.
        DecodeCase{"ISO-2022-JP", "1B 24 42 30", rep(1)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 30 0A 41", rep(2)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 0A", rep(1)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 30 1B 28 42", rep(1)},
        DecodeCase{"ISO-2022-JP", "1B 24 42 7F 21 21", U"\uFFFD\u3000"},
        DecodeCase{"ISO-2022-JP", "1B 24 42 74 7F", rep(1)}));

// In 81 3A the second byte is below the trail range, so 81 gives one error and ':' follows. In 81
// FF there is only one error, because FF is consumed together with the lead.
INSTANTIATE_TEST_SUITE_P(
    EucKr, Decode,
    testing::Values(DecodeCase{"EUC-KR", "B0 A1 81 41", U"\uAC00\uAC02"}, DecodeCase{"EUC-KR", "81", rep(1)},
                    DecodeCase{"EUC-KR", "81 3A", U"\uFFFD:"}, DecodeCase{"EUC-KR", "80 FF", rep(2)},
                    DecodeCase{"EUC-KR", "C9 A1 41", U"\uFFFDA"}, DecodeCase{"EUC-KR", "81 FF", rep(1)}));

// A byte order mark case: the input bytes, the encoding passed in, and the expected text with any
// recognized mark removed.
struct BomCase {
  std::string bytes;     // hex
  std::string encoding;  // the encoding given; a mark overrides it
  std::u32string expected;
};

void PrintTo(const BomCase& c, std::ostream* os) {
  *os << c.encoding << " [" << c.bytes << "]";
}

class DecodeWithBom : public testing::TestWithParam<BomCase> {};

// Unlike Decode, this goes through wlib::encoding::decode, which first sniffs a byte order mark.
// The mark picks the decoder in place of the named encoding and does not appear in the output.
TEST_P(DecodeWithBom, MarkOverridesAndIsRemoved) {
  const BomCase& c = GetParam();
  const std::string got = wlib::encoding::decode(hex(c.bytes), enc_test::named(c.encoding));
  const std::string want = utf8(c.expected);
  EXPECT_EQ(got, want) << "expected " << enc_test::code_points(want) << ", got "
                       << enc_test::code_points(got);
}

// With FE FF 00 and UTF-8, the mark selects UTF-16BE and the odd byte left after it is one error.
// EF BB is too short to be a mark, so it is decoded with the given encoding: one cut-short error
// in UTF-8, two characters in windows-1252. Only one leading mark is removed, so EF BB BF EF BB BF
// leaves a single U+FEFF.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeWithBom,
    testing::Values(BomCase{"EF BB BF E4 BD A0", "GBK", U"\u4F60"}, BomCase{"C4 E3", "GBK", U"\u4F60"},
                    BomCase{"FF FE 41 00", "windows-1252", U"A"}, BomCase{"FE FF 00 41", "UTF-8", U"A"},
                    BomCase{"FE FF 00 41", "UTF-16LE", U"A"}, BomCase{"FF FE 41 00", "UTF-16BE", U"A"},
                    BomCase{"EF BB BF 41", "replacement", U"A"},
                    BomCase{"EF BB BF EF BB BF", "UTF-8", U"\uFEFF"}, BomCase{"FF FE", "UTF-8", U""},
                    BomCase{"FE FF 00", "UTF-8", rep(1)}, BomCase{"EF BB", "UTF-8", rep(1)},
                    BomCase{"EF BB", "windows-1252", U"\u00EF\u00BB"},
                    BomCase{"EF BB 41", "UTF-8", U"\uFFFDA"}, BomCase{"FF", "windows-1252", U"\u00FF"},
                    BomCase{"", "UTF-16BE", U""}, BomCase{"41 00", "UTF-16LE", U"A"},
                    BomCase{"FE FF", "replacement", U""}, BomCase{"41", "replacement", rep(1)}));

// sniff_bom returns the matched encoding as a pointer to the shared encoding object, compared here
// by address, together with the mark's length in bytes. A partial mark or empty input gives a null
// encoding, and FE FF 00 shows that bytes after the mark do not affect the match.
TEST(DecodeWithBom, SniffReportsMarkAndLength) {
  using wlib::encoding::sniff_bom;
  EXPECT_EQ(sniff_bom(hex("EF BB BF")).encoding, &wlib::encoding::utf8());
  EXPECT_EQ(sniff_bom(hex("EF BB BF")).length, 3u);
  EXPECT_EQ(sniff_bom(hex("FE FF 00")).encoding, &wlib::encoding::utf16be());
  EXPECT_EQ(sniff_bom(hex("FF FE")).encoding, &wlib::encoding::utf16le());
  EXPECT_EQ(sniff_bom(hex("FF FE")).length, 2u);
  EXPECT_EQ(sniff_bom(hex("EF BB")).encoding, nullptr);
  EXPECT_EQ(sniff_bom(hex("")).encoding, nullptr);
}

// Every decoder on random bytes produces well-formed UTF-8; valid UTF-8 passes through unchanged.
TEST(DecodeRandom, OutputIsWellFormedUtf8) {
  // The seed is fixed, so every run feeds the decoders the same 200 inputs, each 0 to 63 bytes
  // long.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rng() % 64));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // Each encoding decodes the same bytes. The ASSERT stops the test at the first encoding that
    // emits invalid UTF-8 and names that encoding.
    for (const auto* e : wlib::encoding::all_encodings()) {
      std::string out = wlib::encoding::decode_without_bom(bytes, *e);
      ASSERT_TRUE(enc_test::is_valid_utf8(out)) << e->name();
    }
  }
}

TEST(DecodeRandom, ValidUtf8IsUnchanged) {
  std::mt19937 rng(777);
  std::u32string text;
  for (int i = 0; i < 5000; ++i) {
    // Code points are drawn from 0 to 0x10FFFF. Surrogates cannot appear in well-formed UTF-8, so
    // they are replaced with 'A' to keep the encoded text valid.
    char32_t c = static_cast<char32_t>(rng() % 0x110000);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0x41;
    text.push_back(c);
  }
  // This is a round trip: the 5000 code points are encoded to UTF-8, the bytes are decoded as
  // UTF-8, and the result must equal the encoded string.
  const std::string encoded = utf8(text);
  EXPECT_TRUE(enc_test::decode_bytes(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), "UTF-8") ==
              encoded);
}

}  // namespace

namespace {

// Inputs whose output is three times their size, past any initial buffer estimate.
TEST(DecodeLarge, ExpandingOutputIsComplete) {
  // Each entry pairs an encoding with a byte that, in the cases above, decodes on its own to one
  // code point in the three-byte UTF-8 range.
  struct Big {
    const char* encoding;
    std::uint8_t byte;
    char32_t each;
  };
  for (const Big& b :
       {Big{"UTF-8", 0xFF, 0xFFFD}, Big{"x-user-defined", 0x80, 0xF780}, Big{"windows-1252", 0x80, 0x20AC},
        Big{"Shift_JIS", 0xA1, 0xFF61}, Big{"GBK", 0x80, 0x20AC}, Big{"Big5", 0xFF, 0xFFFD}}) {
    // The 100000 input bytes become 100000 code points of three UTF-8 bytes each, 300000 bytes in
    // all. Comparing the full string catches any missing tail.
    const std::vector<std::uint8_t> input(100000, b.byte);
    const std::string got = enc_test::decode_bytes(input, b.encoding);
    EXPECT_TRUE(got == utf8(std::u32string(input.size(), b.each))) << b.encoding;
  }
}

}  // namespace
