#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wlib/mime/mime.h"

namespace {

using wlib::mime::parse;

struct Case {
  std::string input;
  std::optional<std::string> serialized;  // nullopt: the parse fails
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << testing::PrintToString(c.input);
}

class MimeParse : public testing::TestWithParam<Case> {};

TEST_P(MimeParse, SerializesAsExpected) {
  const Case& c = GetParam();
  auto got = parse(c.input);
  if (!c.serialized) {
    EXPECT_FALSE(got.has_value()) << got->serialize();
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.input;
  EXPECT_EQ(got->serialize(), *c.serialized);
  // A serialization parses back to itself.
  auto again = parse(*c.serialized);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->serialize(), *c.serialized);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MimeParse,
    testing::Values(
        // Type and subtype.
        Case{"text/plain", "text/plain"}, Case{"TEXT/Plain", "text/plain"},
        Case{" \t\r\ntext/plain \r\n\t", "text/plain"}, Case{"text /plain", std::nullopt},
        Case{"text/ plain", std::nullopt}, Case{"\x0Ctext/plain", std::nullopt},
        Case{"text/plain\x0C", std::nullopt}, Case{"/plain", std::nullopt}, Case{"text/", std::nullopt},
        Case{"text", std::nullopt}, Case{"", std::nullopt}, Case{"   ", std::nullopt},
        Case{"text/plain/x", std::nullopt}, Case{"a!#$%&'*+-.^_`|~z/b", "a!#$%&'*+-.^_`|~z/b"},
        Case{"text/plain   ;a=b", "text/plain;a=b"},
        // Parameters: names lower-cased, the first occurrence wins, bad ones skipped.
        Case{"text/plain;A=B", "text/plain;a=B"}, Case{"text/plain;a=b;A=c", "text/plain;a=b"},
        Case{"text/plain;  a=b;   c=d", "text/plain;a=b;c=d"}, Case{"text/plain;a", "text/plain"},
        Case{"text/plain;a=", "text/plain"}, Case{"text/plain;a=;b=c", "text/plain;b=c"},
        Case{"text/plain;=b;c=d", "text/plain;c=d"}, Case{"text/plain;a b=c", "text/plain"},
        Case{"text/plain;a =c", "text/plain"}, Case{"text/plain;a= c", "text/plain;a=\" c\""},
        Case{"text/plain;a=c  ", "text/plain;a=c"}, Case{"text/plain;a=b c", "text/plain;a=\"b c\""},
        Case{"text/plain;a=b\x7F", "text/plain"}, Case{"text/plain;a=\x01", "text/plain"},
        Case{"text/plain;a=b;;;c=d", "text/plain;a=b;c=d"}, Case{"text/plain;a=b=c", "text/plain;a=\"b=c\""},
        // Quoted strings: escapes, trailing text after the quote, empty values.
        Case{"text/plain;a=\"b\"", "text/plain;a=b"}, Case{"text/plain;a=\"\"", "text/plain;a=\"\""},
        Case{"text/plain;a=\"b\\\"c\"", "text/plain;a=\"b\\\"c\""},
        Case{"text/plain;a=\"b\\\\c\"", "text/plain;a=\"b\\\\c\""},
        Case{"text/plain;a=\"\\x\"", "text/plain;a=x"},
        Case{"text/plain;a=\"b\"junk;c=d", "text/plain;a=b;c=d"},
        Case{"text/plain;a=\"b;c\";d=e", "text/plain;a=\"b;c\";d=e"},
        Case{"text/plain;a=\"unterminated", "text/plain;a=unterminated"},
        Case{"text/plain;a=\"ends in \\", "text/plain;a=\"ends in \\\\\""},
        Case{"text/plain;a=\"b\x7F\";c=d", "text/plain;c=d"},
        // Bytes 0x80 to 0xFF are quoted-string code points (one code point each).
        Case{"text/plain;a=\xFF", "text/plain;a=\"\xFF\""},
        Case{"text/plain;a=\"\xE9t\xE9\"", "text/plain;a=\"\xE9t\xE9\""},
        Case{"text/pl\xE9in", std::nullopt}));

// Inputs written as text beyond U+00FF reach the byte parser as their UTF-8
// bytes. Each byte is one code point of U+0080..U+00FF there: never a token
// code point, always a quoted-string code point. So a type or subtype with
// such text fails, while a parameter value keeps the bytes (the code-point
// parser instead skips that parameter, as U+FFFD is no quoted-string code point).
TEST(MimeParse, Utf8BytesOfNonLatin1Text) {
  EXPECT_FALSE(parse("\xC4\x80/\xC4\x80").has_value());  // "Ā/Ā"
  auto kept = parse("x/x;test=\xEF\xBF\xBD;x=x");        // "x/x;test=U+FFFD;x=x"
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->serialize(), "x/x;test=\"\xEF\xBF\xBD\";x=x");

  auto skipped = wlib::mime::parse_code_points(U"x/x;test=\uFFFD;x=x");
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->serialize(), "x/x;x=x");
  EXPECT_FALSE(wlib::mime::parse_code_points(U"\u0100/\u0100").has_value());
  EXPECT_FALSE(wlib::mime::parse_code_points(U"text/plain\u3000").has_value());
}

TEST(MimeParse, FieldsAndLookup) {
  auto m = parse("Text/HTML; Charset=\"UTF-8\"; q=0.5; charset=latin1");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, "text");
  EXPECT_EQ(m->subtype, "html");
  EXPECT_EQ(m->essence(), "text/html");
  ASSERT_EQ(m->parameters.size(), 2u);
  EXPECT_EQ(m->parameters[0], (std::pair<std::string, std::string>{"charset", "UTF-8"}));
  EXPECT_EQ(m->parameters[1], (std::pair<std::string, std::string>{"q", "0.5"}));
  ASSERT_NE(m->parameter("charset"), nullptr);
  EXPECT_EQ(*m->parameter("charset"), "UTF-8");
  EXPECT_EQ(m->parameter("CHARSET"), nullptr);  // names are looked up lower-case
  EXPECT_EQ(m->parameter("boundary"), nullptr);
  EXPECT_EQ(m->serialize(), "text/html;charset=UTF-8;q=0.5");
}

TEST(MimeParse, EmbeddedNulByteIsNotAToken) {
  using namespace std::string_literals;
  EXPECT_FALSE(parse("te\0xt/plain"s).has_value());
  auto m = parse("text/plain;a=\0;b=c"s);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->serialize(), "text/plain;b=c");
}

TEST(MimeSerialize, QuotesWhenNeeded) {
  wlib::mime::MimeType m;
  m.type = "multipart";
  m.subtype = "form-data";
  m.parameters = {{"boundary", "abc"}, {"empty", ""}, {"sp", "a b"}, {"q", "say \"hi\"\\"}};
  EXPECT_EQ(m.serialize(), "multipart/form-data;boundary=abc;empty=\"\";sp=\"a b\";q=\"say \\\"hi\\\"\\\\\"");
}

}  // namespace
