/*
 * Checks the update-manifest reader against tables. It covers both manifest shapes, which bodies
 * are refused and with which error text, the timestamp check, the nesting limit, how platform keys
 * are built and chosen, endpoint placeholder expansion, and the rule for when an offered version
 * counts as newer. Each test builds its input inline and calls the library directly, so the tests
 * share no state and can run in any order.
 */
#include "fw/updater/manifest.h"

#include <gtest/gtest.h>

namespace fw::updater {
namespace {

// A body with a platforms object sets platforms_form and keeps each entry under its key. A flat
// body with url and signature at the top level clears platforms_form and fills flat instead.
TEST(Manifest, ReadsBothForms) {
  auto m = parse_manifest(R"({"version":"1.2.4","notes":"n","pub_date":"2024-05-01T10:00:00Z",
    "platforms":{"windows-x86_64-nsis":{"url":"https://h/a.exe","signature":"s1"},
                 "linux-x86_64":{"url":"https://h/b","signature":"s2"}},
    "min_version":"1.0.0"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version_text, "1.2.4");
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_TRUE(m->platforms_form);
  EXPECT_EQ(m->platforms.size(), 2u);
  // Fields the reader does not model, such as min_version here, can still be reached through raw.
  EXPECT_EQ(m->raw["min_version"], "1.0.0");

  auto flat = parse_manifest(R"({"version":"2.0.0","url":"https://h/p.zip","signature":"sig"})");
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_FALSE(flat->platforms_form);
  EXPECT_EQ(flat->flat.url, "https://h/p.zip");
  // notes and pub_date are optional: when absent they come back as empty optionals, not as empty
  // strings.
  EXPECT_FALSE(flat->notes.has_value());
  EXPECT_FALSE(flat->pub_date.has_value());
}

TEST(Manifest, ValidityTable) {
  struct Case {
    const char* body;
    // A case passes when the error text contains this fragment, so the fragment can be a whole
    // message or just the name of the field it mentions.
    const char* error_part;  // nullptr: valid
  };
  // Explicit nulls for notes and pub_date are accepted like absent fields, and unknown fields such
  // as extra are ignored. A version with only two parts is refused. Broken JSON and an empty body
  // both give the same not-JSON error.
  const Case cases[] = {
      {R"({"version":"1.2.3","url":"https://h/p","signature":"s"})", nullptr},
      {R"({"version":"1.3.0-beta","url":"https://h/p","signature":"s","extra":[1,2]})", nullptr},
      {R"({"version":"1.2.3","url":"https://h/p","signature":"s","notes":null,"pub_date":null})", nullptr},
      {R"({"version":"1.2.3","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.3","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.3","url":"https://h/p","signature":"s","pub_date":"yesterday"})", "pub_date"},
      {R"({"version":"1.2.3","url":"https://h/p","signature":"s","pub_date":"2024-02-30T00:00:00Z"})",
       "pub_date"},
      {R"({"version":"1.2","url":"https://h/p","signature":"s"})", "semantic version"},
      {R"({"version":1,"url":"https://h/p","signature":"s"})", "version"},
      {R"({"url":"https://h/p","signature":"s"})", "version"},
      {R"({"version":"1.2.3","url":"https://h/p","signature":"s","notes":5})", "notes"},
      {R"({"version":"1.2.3","url":"not a url","signature":"s"})", "absolute URL"},
      {R"({"version":"1.2.3","platforms":[]})", "platforms"},
      {R"({"version":"1.2.3","platforms":{"a":{"url":"https://h/p"}}})", "`signature` field was not set"},
      {R"({"version":"1.2.3","platforms":{"a":"x"}})", "not an object"},
      {R"([1,2])", "not a JSON object"},
      {R"({"version":)", "not JSON"},
      {"", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = parse_manifest(c.body);
    if (!c.error_part) {
      EXPECT_TRUE(m.ok()) << m.error();
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
    }
  }
}

// A hostile server's deeply nested extra value is refused, not followed into
// a recursion that would end the program; ordinary nesting stays valid.
TEST(Manifest, DeepNestingIsRefused) {
  auto with_extra = [](std::size_t depth) {
    return R"({"version":"9.0.0","url":"https://h/p","signature":"s","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // 32 levels must still parse while 100 already fails with the exact message, so the limit lies
  // between them; the 200000 case checks that the refusal also holds far past it.
  EXPECT_TRUE(parse_manifest(with_extra(32)).ok());
  for (std::size_t depth : {100u, 200000u}) {
    auto m = parse_manifest(with_extra(depth));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "the update manifest is nested too deeply");
  }
}

TEST(Manifest, Rfc3339Table) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Lower-case t and z, a blank in place of T, fractional seconds and a second of 60 are accepted.
  // A missing offset, a fraction with no digits, an offset without its colon or of 24 hours,
  // trailing text and a one-digit month are all refused.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", true},
      {"2024-05-01t10:00:00z", true},
      {"2024-05-01 10:00:00+08:00", true},
      {"2024-05-01T10:00:00.123456-05:30", true},
      {"2024-02-29T00:00:00Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T10:60:00Z", false},
      {"2024-05-01T10:00:00", false},
      {"2024-05-01", false},
      {"2024-05-01T10:00:00.Z", false},
      {"2024-05-01T10:00:00+0800", false},
      {"2024-05-01T10:00:00+24:00", false},
      {"2024-05-01T10:00:00Zjunk", false},
      {"2024-5-01T10:00:00Z", false},
  };
  // Century years are leap years only when divisible by 400, which is why one century case in the
  // table passes and the other fails.
  for (const Case& c : cases) EXPECT_EQ(is_rfc3339(c.text), c.ok) << c.text;
}

TEST(Manifest, PlatformKeysAndSelection) {
  PlatformInfo win{"windows", "x86_64", "nsis"};
  // Keys run from most to least specific: target-arch-bundle first, then target-arch. So index 1
  // is always the pair without the bundle type.
  EXPECT_EQ(platform_keys(win), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  const PlatformInfo& here = build_platform();
  EXPECT_EQ(platform_keys(here)[1], here.target + "-" + here.arch);

  auto both = parse_manifest(R"({"version":"1.2.4","platforms":{
      "windows-x86_64":{"url":"https://h/short","signature":"s"},
      "windows-x86_64-nsis":{"url":"https://h/long","signature":"s"}}})");
  ASSERT_TRUE(both.ok());
  // The longer key wins even though it comes second in the object, so selection follows the order
  // of the key list, not the manifest's order.
  EXPECT_EQ(select_package(*both, platform_keys(win))->url, "https://h/long");

  auto short_only = parse_manifest(R"({"version":"1.2.4","platforms":{
      "windows-x86_64":{"url":"https://h/short","signature":"s"}}})");
  ASSERT_TRUE(short_only.ok());
  EXPECT_EQ(select_package(*short_only, platform_keys(win))->url, "https://h/short");

  auto other = parse_manifest(R"({"version":"1.2.4","platforms":{
      "darwin-aarch64":{"url":"https://h/mac","signature":"s"}}})");
  ASSERT_TRUE(other.ok());
  auto none = select_package(*other, platform_keys(win));
  ASSERT_FALSE(none.ok());
  // With no match, the error starts with a fixed phrase and names every key that was tried.
  EXPECT_EQ(none.error().rfind("None of the fallback platforms", 0), 0u) << none.error();
  EXPECT_NE(none.error().find("windows-x86_64-nsis"), std::string::npos);
  EXPECT_NE(none.error().find("`windows-x86_64`"), std::string::npos);
}

TEST(Manifest, EndpointPlaceholders) {
  PlatformInfo win{"windows", "x86_64", "nsis"};
  // Every occurrence of a placeholder is replaced, target twice here. Text without placeholders
  // passes through unchanged, and an unknown placeholder is left as written.
  EXPECT_EQ(
      expand_endpoint("https://u/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}&t={{target}}",
                      "1.2.3", win),
      "https://u/windows/x86_64/1.2.3?k=nsis&t=windows");
  EXPECT_EQ(expand_endpoint("https://u/updates/latest.json", "1.2.3", win), "https://u/updates/latest.json");
  EXPECT_EQ(expand_endpoint("https://u/{{unknown}}", "1.2.3", win), "https://u/{{unknown}}");
}

TEST(Manifest, VersionRule) {
  SemVer running = *SemVer::parse("1.2.3");
  struct Case {
    const char* offered;
    bool newer;
  };
  // A pre-release of the running version ranks below it, and build metadata after + does not make
  // a version newer. Parts compare as numbers, so 1.2.10 beats 1.2.3.
  const Case cases[] = {{"1.2.3", false},      {"1.2.4", true},  {"1.3.0-beta", true},
                        {"1.2.3-rc.1", false}, {"1.2.2", false}, {"2.0.0", true},
                        {"1.2.10", true},      {"0.9.9", false}, {"1.2.3+build.1", false}};
  for (const Case& c : cases) EXPECT_EQ(is_newer(*SemVer::parse(c.offered), running), c.newer) << c.offered;
}

}  // namespace
}  // namespace fw::updater
