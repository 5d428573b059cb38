/*
 * Tests the base64 encoder, the fast decoder, the step-by-step reference decoder and
 * base64_sextets. Fixed tables pin the exact output, including how the decoders treat white space,
 * pads and characters outside the alphabet. Seeded random tests compare the encoder with OpenSSL's
 * EVP_EncodeBlock, check that decoding an encoding gives the bytes back, and check that the two
 * decoders agree on mixed and random input. Failures print the bytes as spaced hex so differences
 * are easy to read.
 */
#include "base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velloom {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// "41 42 43" -> {0x41, 0x42, 0x43}
Bytes hex(std::string_view s) {
  Bytes out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Uppercase hex pairs with spaces between them. Comparing these strings makes a failed EXPECT
// print readable bytes.
std::string show(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t x : b) {
    if (!out.empty()) out += ' ';
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

struct EncodeCase {
  const char* bytes;
  const char* text;
};

// Output length is 4 * ((n + 2) / 3), so every short input is padded to four characters. For
// example, 4 bytes give 8 characters, "QUJDRA==".
TEST(Base64Encode, WorkedExamplesAndRfcVectors) {
  const EncodeCase cases[] = {
      {"", ""},
      {"41", "QQ=="},
      {"41 42", "QUI="},
      {"41 42 43", "QUJD"},
      {"61 62 63", "YWJj"},
      {"41 42 43 44", "QUJDRA=="},
      // RFC 4648, section 10: "f", "fo", ..., "foobar".
      {"66", "Zg=="},
      {"66 6F", "Zm8="},
      {"66 6F 6F", "Zm9v"},
      {"66 6F 6F 62", "Zm9vYg=="},
      {"66 6F 6F 62 61", "Zm9vYmE="},
      {"66 6F 6F 62 61 72", "Zm9vYmFy"},
      // Every sextet value, in order, and the top of the byte range.
      {"00 10 83 10 51 87 20 92 8B 30 D3 8F 41 14 93 51 55 97 61 96 9B 71 D7 9F 82 18 A3 92 59 A7 A2 9A AB "
       "B2 DB "
       "AF C3 1C B3 D3 5D B7 E3 9E BB F3 DF BF",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {"FF FF FF", "////"},
      {"FB EF BE", "++++"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(hex(c.bytes)), c.text) << c.bytes;
  }
}

TEST(Base64Encode, MatchesOpenSslOnRandomBytes) {
  std::mt19937 rng(20240605);
  for (int round = 0; round < 2000; ++round) {
    // The first 64 rounds cover every length from 0 to 63 exactly. Later rounds pick random
    // lengths below 4096.
    const std::size_t n = round < 64 ? static_cast<std::size_t>(round) : rng() % 4096;
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // The extra byte is room for the NUL that EVP_EncodeBlock writes. Its return value is the
    // length without that NUL.
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    const int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), b.data(), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(len));
    ASSERT_EQ(base64_encode(b), expected) << "length " << n;
  }
}

struct DecodeCase {
  std::string text;
  const char* bytes;
  const char* why;
};

// Every row holds for both the fast decoder and the step-by-step one.
void check_decode(const DecodeCase& c) {
  EXPECT_EQ(show(base64_decode(c.text)), show(hex(c.bytes))) << c.why << " [" << c.text << "]";
  EXPECT_EQ(show(base64_decode_reference(c.text)), show(hex(c.bytes))) << c.why << " [" << c.text << "]";
}

// Characters that are not white space take places in chunks of four, and alphabet values are
// packed to the front of each chunk. For "QUJD", Q=16, U=20, J=9 and D=3 give 16<<2|20>>4 = 0x41,
// (20&15)<<4|9>>2 = 0x42 and (9&3)<<6|3 = 0x43. For "Q!JD", the '!' gives no value, so 16, 9 and 3
// give 0x40, 0x90 and 0xC0.
TEST(Base64Decode, WorkedExamples) {
  const DecodeCase cases[] = {
      {"QUJD", "41 42 43", "one full chunk"},
      {"QUJDRA==", "41 42 43 44", "the pads suppress the second and third byte of the last chunk"},
      {"QUI=", "41 42", "padded short chunk"},
      {"QUI", "41 42", "an unpadded short chunk of three gives two bytes"},
      {"QQ==", "41", ""},
      {"QQ", "41", ""},
      {"QU JD", "41 42 43", "white space is removed before chunking"},
      {"QUJD\nRA==", "41 42 43 44", "line feed between chunks"},
      {"QQ==QUJD", "41 41 42 43", "a pad ends only its own chunk"},
      {"Q", "40", "a single value still gives one byte"},
      {"Q===", "40", "a single value still gives one byte"},
      {"====", "", "no value in the chunk"},
      {"QQ=A", "41 00", "the pad at the third place suppresses the second byte only"},
      {"Q!JD", "40 90 C0", "! is skipped but keeps its place"},
      {"Q!!!", "40 00 00", "missing values count as 0"},
      {"Q!", "40", "a chunk of two places gives one byte"},
  };
  for (const auto& c : cases) check_decode(c);
}

TEST(Base64Decode, WhiteSpaceAndCharactersOutsideTheAlphabet) {
  const DecodeCase cases[] = {
      {"", "", "empty text"},
      {" \t\r\n\v\f", "", "white space only"},
      {"\u00a0\u3000\u2028 ", "", "non-ASCII white space only"},
      {"QU\u00a0JD", "41 42 43", "no-break space is dropped and moves no boundary"},
      {"QU\u3000JD", "41 42 43", "ideographic space is dropped"},
      {"QU\u2028JD", "41 42 43", "line separator is dropped"},
      {"Q\u0085U\u1680J\u2000D\u200a\u2029\u202f\u205f", "41 42 43", "more white space"},
      {"\r\nQUJD\r\n", "41 42 43", "line breaks around"},
      {"Q\u200bUJD", "40 00 00 50 90", "zero-width space is no white space: skipped, takes three places"},
      {"QU\uff21JD", "41 40 00 24 30", "a full-width letter is skipped and takes three places"},
      {"!!!!", "", "a chunk of characters outside the alphabet gives nothing"},
      {"!!!!QUJD", "41 42 43", "an empty chunk before a full one"},
      {"Q!!", "40 00", "single value, three places"},
      {"Q!!=", "40 00", "single value, pad at the fourth place"},
      {"Q!=!", "40 00", "single value, pad at the third place only"},
      {"Q!==", "40", "single value, both pads"},
      {"QQ==QUI=QUJD", "41 41 42 41 42 43", "joined padded texts decode to their joined bytes"},
      {std::string("QUJ\0D", 5), "41 42 40 0C", "a NUL byte is a character outside the alphabet"},
      {"a+/b", "6B EF DB", "the standard alphabet's last two characters"},
      {"a-_b", "69 B0 00", "URL-safe characters are skipped, so the bytes differ"},
      {"-_-_", "", "a chunk of URL-safe characters only gives nothing"},
  };
  for (const auto& c : cases) check_decode(c);
}

// The prefix is not recognised. Its letters and '/' are alphabet values and its other characters
// take places, so the output starts with bytes from the prefix and the first byte no longer
// matches the PNG signature.
TEST(Base64Decode, DataUrlPrefixIsDecodedAsData) {
  const Bytes png = hex("89 50 4E 47 0D 0A 1A 0A");
  const std::string body = base64_encode(png);
  ASSERT_EQ(base64_decode(body), png);
  const std::string with_prefix = "data:image/png;base64," + body;
  const Bytes got = base64_decode(with_prefix);
  EXPECT_EQ(got, base64_decode_reference(with_prefix));
  ASSERT_GE(got.size(), 6u);
  // "data" and ":ima" are the first two chunks.
  EXPECT_EQ(show(Bytes(got.begin(), got.begin() + 6)), "75 AB 5A 8A 66 80");
  EXPECT_NE(got[0], png[0]);
}

// Pads, characters outside the alphabet and high bytes give no value. For "\xff\x80zA" only z=51
// and A=0 remain.
TEST(Base64Sextets, ValuesOfAlphabetCharactersPackedToTheFront) {
  struct Case {
    std::string chunk;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"AZaz", {0, 25, 26, 51}},
      {"09+/", {52, 61, 62, 63}},
      {"Q=!D", {16, 3}},
      {"====", {}},
      {"-_.~", {}},
      {"Q", {16}},
      {"\xff\x80zA", {51, 0}},
  };
  for (const auto& c : cases) {
    const Base64Sextets s = base64_sextets(c.chunk);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), c.values) << c.chunk;
  }
}

// The offsets map each range onto the alphabet: 'A' (65) - 65 = 0, 'a' (97) - 71 = 26, '0' (48) +
// 4 = 52. Every other byte value must give no sextet.
TEST(Base64Sextets, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const Base64Sextets s = base64_sextets(std::string_view(&c, 1));
    int expected = -1;
    if (b >= 'A' && b <= 'Z') expected = b - 65;
    if (b >= 'a' && b <= 'z') expected = b - 71;
    if (b >= '0' && b <= '9') expected = b + 4;
    if (b == '+') expected = 62;
    if (b == '/') expected = 63;
    if (expected < 0) {
      EXPECT_EQ(s.size(), 0u) << b;
    } else {
      ASSERT_EQ(s.size(), 1u) << b;
      EXPECT_EQ(s[0], expected) << b;
    }
  }
}

TEST(Base64Property, DecodeOfEncodeGivesTheBytesBack) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // The first 100 rounds cover every length from 0 to 99. Later rounds pick random lengths below
    // 5000, and each round checks the encoded length formula as well as both decoders.
    const std::size_t n = round < 100 ? static_cast<std::size_t>(round) : rng() % 5000;
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(b);
    ASSERT_EQ(text.size(), 4 * ((n + 2) / 3));
    ASSERT_EQ(base64_decode(text), b) << "length " << n;
    ASSERT_EQ(base64_decode_reference(text), b) << "length " << n;
  }
}

// Pieces that random texts are made of: runs of clean base64 (the fast
// path), pads, every kind of white space, non-ASCII non-white-space
// characters, broken UTF-8 and ASCII junk.
const std::vector<std::string>& pieces() {
  // "\xe2\x80" and "\xe3\x80" are the first two bytes of the UTF-8 forms of U+2028 and U+3000, so
  // a decoder that only looks at lead bytes sees a truncated white-space sequence. The long pieces
  // are clean runs that can take the fast path.
  static const std::vector<std::string> p = {"A",
                                             "z",
                                             "0",
                                             "+",
                                             "/",
                                             "Q",
                                             "=",
                                             "==",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r\n",
                                             "\v",
                                             "\f",
                                             "\u0085",
                                             "\u00a0",
                                             "\u1680",
                                             "\u2000",
                                             "\u2005",
                                             "\u200a",
                                             "\u2028",
                                             "\u2029",
                                             "\u202f",
                                             "\u205f",
                                             "\u3000",
                                             "\u200b",
                                             "\uff21",
                                             "\u00e9",
                                             "\U0001F600",
                                             "\u2030",
                                             "\u2081",
                                             "!",
                                             "-",
                                             "_",
                                             ".",
                                             std::string(1, '\0'),
                                             "\x80",
                                             "\xff",
                                             "\xe2",
                                             "\xe2\x80",
                                             "\xc2",
                                             "\xe3\x80",
                                             "QUJDRA==",
                                             "QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJD",
                                             "SGVsbG8gd29ybGQh"};
  return p;
}

TEST(Base64Property, FastDecoderEqualsStepByStepDecoderOnMixedTexts) {
  std::mt19937 rng(12345);
  const auto& p = pieces();
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Texts of 0 to 59 random pieces mix clean runs with every kind of disturbance at random
    // offsets.
    const int count = static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) text += p[rng() % p.size()];
    ASSERT_EQ(show(base64_decode(text)), show(base64_decode_reference(text))) << "round " << round;
  }
}

TEST(Base64Property, FastDecoderEqualsStepByStepDecoderOnRandomBytes) {
  std::mt19937 rng(99);
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 200, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    // Raw random bytes of length 0 to 199 include every byte value, mostly outside the alphabet.
    ASSERT_EQ(base64_decode(text), base64_decode_reference(text)) << "round " << round;
  }
}

TEST(Base64Property, EveryPieceAtEveryPlaceOfACleanText) {
  const std::string clean = base64_encode(bytes_of("The quick brown fox jumps over the lazy dog, twice!"));
  for (const std::string& piece : pieces()) {
    // at runs up to clean.size() inclusive, so the piece is also tried after the last character.
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean;
      text.insert(at, piece);
      ASSERT_EQ(base64_decode(text), base64_decode_reference(text)) << "piece at " << at;
    }
  }
}

TEST(Base64Decode, LineBrokenLargeText) {
  std::mt19937 rng(5);
  Bytes b(100000);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  const std::string clean = base64_encode(b);
  std::string wrapped;
  // 100000 bytes encode to 4 * 33334 = 133336 characters, split into lines of 76 characters with
  // CRLF after each, the last line being shorter.
  for (std::size_t i = 0; i < clean.size(); i += 76) wrapped += clean.substr(i, 76) + "\r\n";
  EXPECT_EQ(base64_decode(wrapped), b);
  EXPECT_EQ(base64_decode_reference(wrapped), b);
}

}  // namespace
}  // namespace velloom
