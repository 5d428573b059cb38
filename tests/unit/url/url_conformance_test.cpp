// Runs the web-platform-tests URL data sets against the parser, the way the
// browser test runners do, and prints how many cases of each file pass.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "wlib/text/ascii.h"
#include "wlib/url/url.h"

namespace {

using nlohmann::json;
using wlib::url::Url;

// Cases that fail for a reason outside this library. Every entry must still
// fail: a stale entry is reported too. Key: input as UTF-8.
struct KnownFailure {
  const char* input;
  const char* reason;
};

// ICU 72 implements UTS #46 for Unicode 15.0; the data sets follow a newer
// Unicode version whose IDNA mapping table differs for these inputs.
const std::map<std::string, std::vector<KnownFailure>>& known_failures() {
  static const std::map<std::string, std::vector<KnownFailure>> table = {
      {"urltestdata.json", {}},
      {"urltestdata-javascript-only.json", {}},
      {"toascii.json",
       {
           // Unicode 16.0 maps U+2F868 to U+36FC; Unicode 15.0 disallows it.
           {"\U0002F868.com", "U+2F868 is disallowed in the Unicode 15.0 IDNA mapping table"},
           // Unicode 15.1 maps U+1E9E (capital sharp s) to U+00DF; 15.0 maps it to "ss".
           {"\u1E9E.com", "U+1E9E maps to \"ss\" in the Unicode 15.0 IDNA mapping table"},
           {"\u1E9E.foo.com", "U+1E9E maps to \"ss\" in the Unicode 15.0 IDNA mapping table"},
       }},
      {"IdnaTestV2.json", {}},
  };
  return table;
}

const char* known_failure_reason(const std::string& file, const std::string& input) {
  for (const auto& k : known_failures().at(file)) {
    if (input == k.input) return k.reason;
  }
  return nullptr;
}

// JSON texts from the browser world may hold "\uD800"-style escapes of lone
// surrogates, which UTF-8 cannot carry. A browser's UTF-8 conversion turns
// them into U+FFFD; the same is done here before parsing the JSON.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto hex4 = [&](std::size_t i, unsigned& v) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int d = wlib::text::hex_digit_value(text[k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    unsigned v = 0, low = 0;
    if (!hex4(i, v)) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF && hex4(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

json load(const std::string& name) {
  std::ifstream in(std::string(VELLOOM_CONFORMANCE_DIR) + "/url/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(replace_lone_surrogate_escapes(ss.str()));
}

// Tallies the cases of one file and reports unexpected results.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}

  void record(const std::string& input, const std::string& failure) {
    const char* reason = known_failure_reason(file_, input);
    if (failure.empty()) {
      ++passed_;
      if (reason != nullptr) ADD_FAILURE() << file_ << ": listed as failing but passes: <" << input << ">";
      return;
    }
    ++failed_;
    if (reason == nullptr) ADD_FAILURE() << file_ << ": <" << input << "> " << failure;
  }

  ~Tally() {
    std::cout << file_ << ": " << passed_ << " of " << passed_ + failed_ << " cases pass";
    if (failed_ > 0) std::cout << " (" << failed_ << " listed as known failures or reported above)";
    std::cout << std::endl;
  }

 private:
  std::string file_;
  int passed_ = 0;
  int failed_ = 0;
};

std::string show(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "failure";
}

// Compares every getter of a parsed URL with a urltestdata-style record.
std::string compare_getters(const Url& url, const json& expected) {
  std::string out;
  const auto check = [&](const char* key, const std::string& actual) {
    if (!expected.contains(key)) return;
    const std::string want = expected[key].get<std::string>();
    if (actual != want) out += std::string(key) + ": got \"" + actual + "\" want \"" + want + "\"; ";
  };
  check("href", url.href());
  check("origin", url.origin());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host_with_port());
  check("hostname", url.hostname());
  check("port", url.port() ? std::to_string(*url.port()) : std::string());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  return out;
}

// One urltestdata case: parse input against base (null: none).
std::string run_url_case(const json& t) {
  const std::string input = t["input"].get<std::string>();
  std::optional<Url> base;
  bool base_failed = false;
  if (!t["base"].is_null()) {
    base = wlib::url::parse(t["base"].get<std::string>());
    base_failed = !base;
  }
  const bool want_failure = t.value("failure", false);
  std::optional<Url> url;
  if (!base_failed) url = wlib::url::parse(input, base ? &*base : nullptr);
  if (want_failure) return url ? "parsed as \"" + url->href() + "\" but must fail" : std::string();
  if (!url) return base_failed ? "base failed to parse" : "failed to parse";

  return compare_getters(*url, t);
}

// "relativeTo" marks an input whose failure comes from the missing base: it
// resolves against a hierarchical base of its own scheme (a document's base
// such as "http://example.org/dir/file") and, for "any-base", against an
// opaque-path base as well.
std::string run_relative_to(const json& t) {
  if (!t.contains("relativeTo")) return {};
  const std::string input = t["input"].get<std::string>();
  const std::string kind = t["relativeTo"].get<std::string>();
  std::string scheme = "http";
  const auto colon = input.find(':');
  if (colon != std::string::npos && wlib::url::is_special_scheme(input.substr(0, colon))) {
    scheme = input.substr(0, colon);
  }
  const auto hierarchical =
      wlib::url::parse(scheme == "file" ? "file:///dir/file" : scheme + "://example.org/dir/file");
  const auto opaque = wlib::url::parse("sc:opaque");
  std::string out;
  if (!wlib::url::parse(input, &*hierarchical)) out += "fails against a hierarchical base; ";
  const bool opaque_ok = wlib::url::parse(input, &*opaque).has_value();
  if (kind == "any-base" && !opaque_ok) out += "fails against an opaque-path base; ";
  if (kind == "non-opaque-path-base" && opaque_ok) out += "parses against an opaque-path base; ";
  return out;
}

void run_url_file(const std::string& name) {
  const json data = load(name);
  Tally tally(name);
  for (const auto& t : data) {
    if (!t.is_object()) continue;  // comments
    const std::string input = t["input"].get<std::string>();
    tally.record(input, run_url_case(t) + run_relative_to(t));
  }
}

TEST(UrlConformance, UrlTestData) {
  run_url_file("urltestdata.json");
}

// Lone surrogates of the JavaScript-only data become U+FFFD on the way to
// UTF-8 (see replace_lone_surrogate_escapes), as a browser's conversion of
// the string to UTF-8 does; the expected results assume exactly that.
TEST(UrlConformance, UrlTestDataJavascriptOnly) {
  run_url_file("urltestdata-javascript-only.json");
}

// Every URL that parses serializes to a text that parses back to itself.
TEST(UrlConformance, HrefReparsesToItself) {
  const json data = load("urltestdata.json");
  for (const auto& t : data) {
    if (!t.is_object() || t.value("failure", false)) continue;
    std::optional<Url> base;
    if (!t["base"].is_null()) base = wlib::url::parse(t["base"].get<std::string>());
    const auto url = wlib::url::parse(t["input"].get<std::string>(), base ? &*base : nullptr);
    if (!url) continue;  // reported by UrlTestData
    const auto again = wlib::url::parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(again->host_type(), url->host_type()) << url->href();
  }
}

// A host test: "https://" + host + "/x" must give exactly that host, or fail.
std::string run_host_case(const std::string& host_text, const json& output) {
  const auto url = wlib::url::parse("https://" + host_text + "/x");
  if (output.is_null()) return url ? "parsed with host \"" + url->host() + "\" but must fail" : std::string();
  if (!url) return "failed to parse";
  const std::string want = output.get<std::string>();
  std::string out;
  if (url->host_with_port() != want) out += "host: got \"" + url->host_with_port() + "\"; ";
  if (url->hostname() != want) out += "hostname: got \"" + url->hostname() + "\"; ";
  if (url->pathname() != "/x") out += "pathname: got \"" + url->pathname() + "\"; ";
  if (url->href() != "https://" + want + "/x") out += "href: got \"" + url->href() + "\"; ";
  return out;
}

TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  Tally tally("toascii.json");
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    std::string failure = run_host_case(input, t["output"]);
    // The same through the domain-to-ASCII entry point.
    const auto direct = wlib::url::domain_to_ascii(input);
    const std::optional<std::string> want =
        t["output"].is_null() ? std::nullopt : std::optional<std::string>(t["output"].get<std::string>());
    if (direct != want) failure += "domain_to_ascii: got " + show(direct) + " want " + show(want) + "; ";
    tally.record(input, failure);
  }
}

// Code points that would end the host are percent-encoded first, so that
// the whole input reaches the host parser (which decodes them again).
std::string encode_host_ending_code_points(const std::string& input) {
  std::string out;
  for (char c : input) {
    switch (c) {
      case ':':
        out += "%3A";
        break;
      case '/':
        out += "%2F";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      case '\\':
        out += "%5C";
        break;
      default:
        out += c;
    }
  }
  return out;
}

TEST(UrlConformance, IdnaTestV2) {
  const json data = load("IdnaTestV2.json");
  Tally tally("IdnaTestV2.json");
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    // An empty host cannot be written into "https://" + host + "/x": that
    // text has the host "x".
    if (input.empty()) continue;
    tally.record(input, run_host_case(encode_host_ending_code_points(input), t["output"]));
  }
}

}  // namespace
