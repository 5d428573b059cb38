// Runs the web-platform-tests MIME type cases. The case files give inputs and
// outputs as Unicode text; each input is parsed as code points and, where every
// code point is at most U+00FF, also as the bytes of an HTTP header value.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "wlib/encoding/encoding.h"
#include "wlib/mime/mime.h"
#include "wlib/text/utf8.h"

namespace {

std::u32string utf8_to_code_points(const std::string& s) {
  return wlib::text::decode_utf8(s);
}

// The byte form of code points that are all at most U+00FF.
std::string isomorphic_encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  return out;
}

bool all_latin1(const std::u32string& cps) {
  for (char32_t c : cps)
    if (c > 0xFF) return false;
  return true;
}

nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(VELLOOM_CONFORMANCE_DIR) + "/mimesniff/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

struct Tally {
  int passed = 0;
  int failed = 0;
};

// Inputs (as UTF-8 of the case file) whose failure is known and accepted. Empty: every case passes.
const std::set<std::string> kExpectedFailures = {};

void run_file(const std::string& name, Tally& code_points, Tally& bytes, Tally& encodings) {
  nlohmann::json cases = load(name);
  for (const auto& c : cases) {
    if (c.is_string()) continue;  // a section heading
    const std::string input_utf8 = c.at("input").get<std::string>();
    const std::u32string input = utf8_to_code_points(input_utf8);
    std::optional<std::string> expected;
    if (!c.at("output").is_null()) {
      std::u32string out = utf8_to_code_points(c.at("output").get<std::string>());
      ASSERT_TRUE(all_latin1(out)) << input_utf8;
      expected = isomorphic_encode(out);
    }
    const bool known = kExpectedFailures.count(input_utf8) > 0;

    auto check = [&](const std::optional<wlib::mime::MimeType>& got, Tally& tally, const char* how) {
      std::optional<std::string> actual;
      if (got) actual = got->serialize();
      if (actual == expected) {
        ++tally.passed;
        return;
      }
      ++tally.failed;
      if (!known) {
        ADD_FAILURE() << name << " (" << how << ") input \"" << input_utf8 << "\": expected "
                      << (expected ? "\"" + *expected + "\"" : std::string("failure")) << ", got "
                      << (actual ? "\"" + *actual + "\"" : std::string("failure"));
      }
    };

    auto by_code_points = wlib::mime::parse_code_points(input);
    check(by_code_points, code_points, "code points");
    if (all_latin1(input)) check(wlib::mime::parse(isomorphic_encode(input)), bytes, "bytes");

    if (c.contains("encoding")) {
      std::optional<std::string> want;
      if (!c["encoding"].is_null()) want = c["encoding"].get<std::string>();
      std::optional<std::string> got;
      if (by_code_points) {
        if (const std::string* charset = by_code_points->parameter("charset")) {
          if (const auto* enc = wlib::encoding::get_encoding(*charset)) got = std::string(enc->name());
        }
      }
      if (got == want) {
        ++encodings.passed;
      } else {
        ++encodings.failed;
        ADD_FAILURE() << name << " charset of \"" << input_utf8 << "\": expected " << want.value_or("null")
                      << ", got " << got.value_or("null");
      }
    }
  }
}

TEST(MimeConformance, WebPlatformTestsCases) {
  Tally code_points, bytes, encodings;
  run_file("mime-types.json", code_points, bytes, encodings);
  run_file("generated-mime-types.json", code_points, bytes, encodings);
  std::cout << "MIME conformance: code points " << code_points.passed << " passed, " << code_points.failed
            << " failed; header bytes " << bytes.passed << " passed, " << bytes.failed
            << " failed; charset encoding " << encodings.passed << " passed, " << encodings.failed
            << " failed\n";
  EXPECT_GT(code_points.passed, 0);
}

}  // namespace
