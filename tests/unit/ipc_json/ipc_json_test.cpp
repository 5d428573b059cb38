// The invoke payload parser gives the same value as a plain JSON parse, and
// refuses what is not JSON with a clear text.
#include <gtest/gtest.h>

#include <string>

#include "fw/ipc.h"

namespace {

// Feeds the text to parse_invoke_json as bytes and reports the input with the error text when it
// refuses. It also checks that the call leaves the byte buffer at its original length. On failure
// it returns a null JSON value, so the caller's comparisons still have something to compare.
nlohmann::json parse(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto r = fw::parse_invoke_json(bytes);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  EXPECT_EQ(bytes.size(), text.size());
  return r.ok() ? r.value() : nlohmann::json();
}

// Each case is checked against nlohmann's own parse in three ways: equal values, equal dumped
// text, and the same type for every top-level member of an object. The dump and type checks
// separate number kinds: 18446744073709551615 fits only an unsigned integer, and
// -9223372036854775808 fits only a signed one.
TEST(InvokeJson, SameValueAsAPlainParse) {
  const char* cases[] = {
      R"({})",
      R"({"url":"https://x/?a=1#f","n":null,"b":true,"f":false})",
      R"({"headers":{"Content-Type":"application/json","X":""},"body":null,"binary":false})",
      R"({"big":18446744073709551615,"neg":-9223372036854775808,"d":1.5e300,"z":-0.0,"i":42})",
      R"({"esc":"\"\\\/\b\f\n\r\t\u0000\u00e9\u4e2d\ud83d\ude00"})",
      R"({"utf8":"墨屿鹿备份 😀","arr":[1,"two",[3,{"four":4}],null]})",
      R"({"dup":1,"dup":2})",
      R"([1,2,3])",
      R"("text")",
      R"(  {"spaced" : [ ] }  )",
  };
  for (const char* c : cases) {
    nlohmann::json got = parse(c), want = nlohmann::json::parse(c);
    EXPECT_EQ(got, want) << c;
    // Same number kinds too: handles and channel ids are read as unsigned.
    EXPECT_EQ(got.dump(), want.dump()) << c;
    if (got.is_object()) {
      for (auto it = want.begin(); it != want.end(); ++it) {
        EXPECT_EQ(got[it.key()].type(), it.value().type()) << c << " " << it.key();
      }
    }
  }
}

// The value is 5 * 1024 * 1024 = 5242880 bytes and must come back at full length.
TEST(InvokeJson, LargeStringValue) {
  std::string big(5 * 1024 * 1024, 'A');
  auto v = parse("{\"dataBase64\":\"" + big + "\"}");
  EXPECT_EQ(v["dataBase64"].get_ref<const std::string&>().size(), big.size());
}

TEST(InvokeJson, RefusesWhatIsNotJson) {
  // The inputs cover empty text, an unclosed object, a missing value, single quotes, a lone
  // surrogate escape, a truncated literal and bytes after a complete value. rfind(prefix, 0)
  // returns 0 only when the error text begins with that prefix.
  for (const char* c : {"", "{", "{\"a\":}", "{'a':1}", "{\"a\":\"\\ud800\"}", "nul", "{\"a\":1}x"}) {
    std::string text(c);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto r = fw::parse_invoke_json(bytes);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error().rfind("the arguments are not valid JSON: ", 0), 0u) << r.error();
  }
}

}  // namespace
