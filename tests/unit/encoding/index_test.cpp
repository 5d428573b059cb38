// Every pointer of every index file, written as the byte sequence that the
// encoding's decoder maps to that pointer, decodes to the index's code point;
// pointers without an entry decode to U+FFFD.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using enc_test::decode_bytes;
using enc_test::load_index;
using enc_test::utf8;
using Bytes = std::vector<std::uint8_t>;

// One index to check: the encoding to decode with, the file stem handed to load_index, how many
// pointers to try, how to write a pointer as bytes, and an optional override that takes precedence
// over the index.
struct IndexCase {
  std::string encoding;
  std::string stem;
  std::uint32_t pointer_end;                  // pointers 0 .. pointer_end-1 are tried
  std::function<Bytes(std::uint32_t)> bytes;  // the byte sequence for a pointer
  std::function<std::optional<std::u32string>(std::uint32_t)> override_of = nullptr;  // decoder-specific
};

void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.encoding << " / index-" << c.stem;
}

// The casts keep only the low eight bits of each value.
Bytes two_byte(std::uint32_t lead, std::uint32_t trail) {
  return {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
}

// Each lead has 190 trails, mapped to bytes 0x40 to 0x7E and then 0x80 to 0xFE, skipping 0x7F.
// Pointer 63 gives 81 80, and pointer 190 gives 82 40.
Bytes gb_pair(std::uint32_t p) {
  std::uint32_t t = p % 190;
  return two_byte(p / 190 + 0x81, t + (t < 0x3F ? 0x40 : 0x41));
}

// Each lead has 157 trails: 0x40 to 0x7E, then 0xA1 to 0xFE, since 63 plus 0x62 is 0xA1. Pointer
// 1133 is lead 7 and trail 34, giving 88 62, the pair the decoder test expects as two code points.
Bytes big5_pair(std::uint32_t p) {
  std::uint32_t t = p % 157;
  return two_byte(p / 157 + 0x81, t + (t < 0x3F ? 0x40 : 0x62));
}

// Leads 0 to 30 become 0x81 to 0x9F, and later leads start at 0xE0. Trails cover 0x40 to 0x7E and
// 0x80 to 0xFC. Pointer 8836 is lead 47, trail 0, giving F0 40.
Bytes sjis_pair(std::uint32_t p) {
  std::uint32_t lead = p / 188, t = p % 188;
  return two_byte(lead + (lead < 0x1F ? 0x81 : 0xC1), t + (t < 0x3F ? 0x40 : 0x41));
}

// Both bytes run from 0xA1 to 0xFE, 94 values each; pointer 0 is A1 A1.
Bytes euc_pair(std::uint32_t p) {
  return two_byte(p / 94 + 0xA1, p % 94 + 0xA1);
}

std::vector<IndexCase> cases() {
  std::vector<IndexCase> out;
  // Pairs of encoding label and index stem; ISO-8859-8-I is checked against the same iso-8859-8
  // index.
  const char* single[][2] = {
      {"IBM866", "ibm866"},
      {"ISO-8859-2", "iso-8859-2"},
      {"ISO-8859-3", "iso-8859-3"},
      {"ISO-8859-4", "iso-8859-4"},
      {"ISO-8859-5", "iso-8859-5"},
      {"ISO-8859-6", "iso-8859-6"},
      {"ISO-8859-7", "iso-8859-7"},
      {"ISO-8859-8", "iso-8859-8"},
      {"ISO-8859-8-I", "iso-8859-8"},
      {"ISO-8859-10", "iso-8859-10"},
      {"ISO-8859-13", "iso-8859-13"},
      {"ISO-8859-14", "iso-8859-14"},
      {"ISO-8859-15", "iso-8859-15"},
      {"ISO-8859-16", "iso-8859-16"},
      {"KOI8-R", "koi8-r"},
      {"KOI8-U", "koi8-u"},
      {"macintosh", "macintosh"},
      {"windows-874", "windows-874"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
  };
  // Single-byte indexes cover bytes 0x80 to 0xFF, with pointer p written as byte p + 0x80.
  for (auto& s : single)
    out.push_back(
        {s[0], s[1], 128, [](std::uint32_t p) { return Bytes{static_cast<std::uint8_t>(p + 0x80)}; }});

  // GBK and gb18030 share one index and the same two-byte layout: 126 leads from 0x81 to 0xFE,
  // times 190 trails.
  out.push_back({"GBK", "gb18030", 126 * 190, gb_pair});
  out.push_back({"gb18030", "gb18030", 126 * 190, gb_pair});
  // For these four pointers the expected text comes from the override, so they are never counted
  // toward mapped.
  out.push_back({"Big5", "big5", 126 * 157, big5_pair, [](std::uint32_t p) -> std::optional<std::u32string> {
                   switch (p) {  // pointers that decode to two code points
                     case 1133:
                       return U"\u00CA\u0304";
                     case 1135:
                       return U"\u00CA\u030C";
                     case 1164:
                       return U"\u00EA\u0304";
                     case 1166:
                       return U"\u00EA\u030C";
                   }
                   return std::nullopt;
                 }});
  out.push_back({"EUC-JP", "jis0208", 94 * 94, euc_pair});
  // The jis0212 pointers use the same pair prefixed by 0x8F, so EUC-JP is checked against two
  // indexes, each under its own test name.
  out.push_back({"EUC-JP", "jis0212", 94 * 94, [](std::uint32_t p) {
                   Bytes b = euc_pair(p);
                   b.insert(b.begin(), 0x8F);
                   return b;
                 }});
  // Each sequence starts with the escape 1B 24 42, which the decoder test shows entering two-byte
  // mode, then a lead and a trail from 0x21 to 0x7E.
  out.push_back({"ISO-2022-JP", "jis0208", 94 * 94, [](std::uint32_t p) {
                   return Bytes{0x1B, 0x24, 0x42, static_cast<std::uint8_t>(p / 94 + 0x21),
                                static_cast<std::uint8_t>(p % 94 + 0x21)};
                 }});
  // Shift_JIS tries 60 leads of 188 trails. Pointers 8836 to 10715 are expected as private-use
  // code points from U+E000 up, whatever the index holds. For example, pointer 10715 is lead 56,
  // trail 187, bytes F9 FC, expected U+E757.
  out.push_back(
      {"Shift_JIS", "jis0208", 60 * 188, sjis_pair, [](std::uint32_t p) -> std::optional<std::u32string> {
         if (p >= 8836 && p <= 10715) return std::u32string(1, static_cast<char32_t>(0xE000 - 8836 + p));
         return std::nullopt;
       }});
  // EUC-KR uses 190 trails per lead, at 0x41 to 0xFE with no gap.
  out.push_back({"EUC-KR", "euc-kr", 126 * 190,
                 [](std::uint32_t p) { return two_byte(p / 190 + 0x81, p % 190 + 0x41); }});
  return out;
}

class IndexRoundTrip : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexRoundTrip, EveryPointerDecodesToItsCodePoint) {
  const IndexCase& c = GetParam();
  // reachable counts the index entries below pointer_end, the only ones this loop visits.
  const auto index = load_index(c.stem);
  ASSERT_FALSE(index.empty());
  std::size_t reachable = 0;
  for (const auto& entry : index)
    if (entry.first < c.pointer_end) ++reachable;
  int mismatches = 0;
  std::size_t mapped = 0;
  Bytes all;
  std::string all_expected;
  for (std::uint32_t p = 0; p < c.pointer_end; ++p) {
    std::u32string want;
    // The override is consulted first. A pointer that is neither overridden nor in the index
    // expects U+FFFD.
    std::optional<std::u32string> special = c.override_of ? c.override_of(p) : std::nullopt;
    if (special) {
      want = *special;
    } else if (auto it = index.find(p); it != index.end()) {
      want = std::u32string(1, static_cast<char32_t>(it->second));
      ++mapped;
    } else {
      want = U"\uFFFD";
    }
    const Bytes bytes = c.bytes(p);
    const std::string got = decode_bytes(bytes, c.encoding);
    // A pointer without an entry is one error; if the trail byte is ASCII, it follows it.
    std::string expected = utf8(want);
    // Sequences of two or more bytes whose last byte is ASCII expect that byte after the U+FFFD,
    // because the decoder outputs such a trail again. ISO-2022-JP is left out of this rule.
    if (want == U"\uFFFD" && bytes.back() < 0x80 && bytes.size() > 1 && c.encoding != "ISO-2022-JP")
      expected += static_cast<char>(bytes.back());
    // Every mismatch is counted, but only the first ten are reported, so a broken index does not
    // flood the log.
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << c.encoding << " pointer " << p << ": expected " << enc_test::code_points(expected)
                    << ", got " << enc_test::code_points(got);
    }
    // ISO-2022-JP sequences are kept out of the concatenated input. Every other pointer's bytes
    // and expected text are appended in pointer order.
    if (c.encoding != "ISO-2022-JP") {
      all.insert(all.end(), bytes.begin(), bytes.end());
      all_expected += expected;
    }
  }
  // Each indexed pointer in range must have been resolved through the index. An override covering
  // an indexed pointer would make mapped fall short.
  EXPECT_EQ(mapped, reachable);
  // The same sequences decoded as one input: no state leaks from one to the next.
  if (!all.empty()) {
    EXPECT_TRUE(decode_bytes(all, c.encoding) == all_expected) << c.encoding << " concatenated";
  }
}

// Test names may hold only letters, digits and underscores, so other characters become '_'. For
// example, ISO-8859-8-I with stem iso-8859-8 becomes ISO_8859_8_I_iso_8859_8. Including the stem
// keeps the two EUC-JP cases apart.
INSTANTIATE_TEST_SUITE_P(AllIndexes, IndexRoundTrip, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<IndexCase>& info) {
                           std::string n = info.param.encoding + "_" + info.param.stem;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ASCII bytes are themselves in every encoding that is ASCII-compatible.
TEST(IndexRoundTrip, AsciiBytesAreThemselves) {
  Bytes ascii;
  for (int b = 0; b < 0x80; ++b) ascii.push_back(static_cast<std::uint8_t>(b));
  const std::string expected(ascii.begin(), ascii.end());
  for (const auto* e : wlib::encoding::all_encodings()) {
    const std::string name(e->name());
    // These four are skipped because UTF-16 and replacement do not map bytes one to one, and
    // ISO-2022-JP's decoder cases treat bytes such as 0E and 0F as errors.
    if (name == "UTF-16BE" || name == "UTF-16LE" || name == "replacement" || name == "ISO-2022-JP") continue;
    EXPECT_EQ(wlib::encoding::decode_without_bom(ascii, *e), expected) << name;
  }
}

// The four-byte area of gb18030: each pointer of the ranges index, the one
// before the next range, and a sample of pointers in between.
std::u32string ranges_reference(const std::map<std::uint32_t, std::uint32_t>& ranges, std::uint32_t pointer) {
  // Pointers inside the gap from 39420 to 188999, or past 1237575, expect U+FFFD. 7457 is the one
  // pointer with a fixed answer.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return U"\uFFFD";
  if (pointer == 7457) return U"\uE7C7";
  // Otherwise, upper_bound and a step back find the largest range start at or below the pointer.
  // The code point is that start's value plus the offset. This expects an entry at or below every
  // pointer given.
  auto it = ranges.upper_bound(pointer);
  --it;
  return std::u32string(1, static_cast<char32_t>(it->second + pointer - it->first));
}

// The bytes run 0x81 to 0xFE, 0x30 to 0x39, 0x81 to 0xFE and 0x30 to 0x39, weighted 12600, 1260,
// 10 and 1. Pointer 7457 gives 81 35 F4 37, and 1587599 gives FE 39 FE 39, the largest writable
// pointer; both are cases in the decoder test.
Bytes four_byte(std::uint32_t p) {
  return {static_cast<std::uint8_t>(p / 12600 + 0x81), static_cast<std::uint8_t>(p / 1260 % 10 + 0x30),
          static_cast<std::uint8_t>(p / 10 % 126 + 0x81), static_cast<std::uint8_t>(p % 10 + 0x30)};
}

// Checks the four-byte area under both labels against ranges_reference, expecting the same results
// for GBK as for gb18030.
TEST(IndexRoundTrip, Gb18030RangesEveryBmpPointerAndSupplementaryPlanes) {
  const auto ranges = load_index("gb18030-ranges");
  ASSERT_FALSE(ranges.empty());
  std::vector<std::uint32_t> pointers;
  for (std::uint32_t p = 0; p <= 39420; ++p) pointers.push_back(p);  // every BMP pointer, and one past
  // Samples the upper area every 997 pointers, starting two before 189000 and ending past 1237575.
  for (std::uint32_t p = 189000 - 2; p <= 1237575 + 2; p += 997) pointers.push_back(p);
  // Adds exact pointers on both sides of each limit, plus the largest pointer four_byte can write.
  for (std::uint32_t p : {188999u, 189000u, 189001u, 1237574u, 1237575u, 1237576u, 1237577u, 1587599u})
    pointers.push_back(p);
  int mismatches = 0;
  for (const char* name : {"gb18030", "GBK"}) {
    for (std::uint32_t p : pointers) {
      const std::string got = decode_bytes(four_byte(p), name);
      const std::string want = utf8(ranges_reference(ranges, p));
      if (got != want && ++mismatches <= 10)
        ADD_FAILURE() << name << " four-byte pointer " << p << ": expected " << enc_test::code_points(want)
                      << ", got " << enc_test::code_points(got);
    }
  }
}

}  // namespace
