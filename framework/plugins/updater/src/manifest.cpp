/*
 * Reads an update manifest from a server's JSON text, fills endpoint URL templates with the
 * build's platform, and picks the package for that platform. parse_manifest checks the version,
 * the optional notes and date, then either a platforms object of packages or one package at the
 * top level. It keeps both the parsed value and the trimmed text. select_package then looks up the
 * keys that platform_keys gives, most specific first.
 */
#include "fw/updater/manifest.h"

#include <wlib/url/url.h>

namespace fw::updater {
namespace {

#ifndef FW_UPDATER_TARGET
// Each platform part is set at build time; without one it reads "unknown", which then shows up in
// expanded endpoints and platform keys.
#define FW_UPDATER_TARGET "unknown"
#endif
#ifndef FW_UPDATER_ARCH
#define FW_UPDATER_ARCH "unknown"
#endif
#ifndef FW_UPDATER_BUNDLE_TYPE
#define FW_UPDATER_BUNDLE_TYPE "unknown"
#endif

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again and the loop ends.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Reads exactly n decimal digits starting at position at into out. It fails if the text is too
// short or any character is not a digit, and out may hold a partial value on failure.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must be 1 to 12; is_rfc3339 checks that before calling. A year divisible by 100 but not by
// 400 is not a leap year.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A null url or signature counts as missing, with the same message as an absent one.
Result<ReleasePackage> read_package(const nlohmann::json& obj, const std::string& where) {
  if (!obj.is_object()) return make_error(where + " is not an object");
  auto url = obj.find("url");
  if (url == obj.end() || url->is_null())
    return make_error("the `url` field was not set on the updater response");
  if (!url->is_string()) return make_error(where + ": `url` is not text");
  auto sig = obj.find("signature");
  if (sig == obj.end() || sig->is_null())
    return make_error("the `signature` field was not set on the updater response");
  if (!sig->is_string()) return make_error(where + ": `signature` is not text");
  ReleasePackage p{url->get<std::string>(), sig->get<std::string>()};
  auto parsed = wlib::url::parse(p.url);
  if (!parsed) return make_error(where + ": `url` is not an absolute URL");
  return p;
}

}  // namespace

const PlatformInfo& build_platform() {
  static const PlatformInfo info{FW_UPDATER_TARGET, FW_UPDATER_ARCH, FW_UPDATER_BUNDLE_TYPE};
  return info;
}

// Most specific first: target, arch and bundle type, then target and arch alone. select_package
// tries them in this order.
std::vector<std::string> platform_keys(const PlatformInfo& p) {
  return {p.target + "-" + p.arch + "-" + p.bundle_type, p.target + "-" + p.arch};
}

std::string expand_endpoint(std::string_view url, std::string_view current_version, const PlatformInfo& p) {
  std::string out(url);
  replace_all(out, "{{current_version}}", current_version);
  replace_all(out, "{{target}}", p.target);
  replace_all(out, "{{arch}}", p.arch);
  replace_all(out, "{{bundle_type}}", p.bundle_type);
  return out;
}

// Accepts YYYY-MM-DD, then T, t or a space, then HH:MM:SS, an optional fraction of at least one
// digit, and finally Z, z or a +HH:MM or -HH:MM offset that ends the text.
bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The 20-character minimum is the shortest accepted form, so indexes up to 19 can be read
  // without bounds checks.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A second of 60 is allowed for a leap second.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  int oh, om;
  // The offset must be exactly six characters, sign included, and must run to the end of the text.
  if (i + 6 != s.size() || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
    return false;
  return oh <= 23 && om <= 59;
}

Result<ReleaseManifest> parse_manifest(std::string_view body) {
  // Values nested deeper than any manifest needs are refused while parsing:
  // copying or printing a deeply nested value recurses, and a server must not
  // be able to crash the program with one.
  constexpr int kMaxDepth = 64;
  bool too_deep = false;
  // Parsing runs without exceptions, so bad JSON yields a discarded value. Once the depth limit is
  // passed, the callback keeps returning false. The flag is tested before the discarded check, so
  // the depth error is the one reported.
  nlohmann::json j = nlohmann::json::parse(
      body.begin(), body.end(),
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep) return make_error("the update manifest is nested too deeply");
  if (j.is_discarded()) return make_error("the update manifest is not JSON");
  if (!j.is_object()) return make_error("the update manifest is not a JSON object");
  ReleaseManifest m;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string())
    return make_error("the update manifest has no `version` text");
  m.version_text = version->get<std::string>();
  auto sv = SemVer::parse(m.version_text);
  if (!sv) return make_error("the update manifest's `version` is not a semantic version");
  m.version = *sv;
  // A null notes, pub_date or platforms is treated as absent.
  if (auto it = j.find("notes"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return make_error("the update manifest's `notes` is not text");
    m.notes = it->get<std::string>();
  }
  if (auto it = j.find("pub_date"); it != j.end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339(it->get<std::string>()))
      return make_error("the update manifest's `pub_date` is not an RFC 3339 date and time");
    m.pub_date = it->get<std::string>();
  }
  if (auto it = j.find("platforms"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return make_error("the update manifest's `platforms` is not an object");
    // Any invalid platform entry fails the whole manifest, not just that platform.
    m.platforms_form = true;
    for (auto p = it->begin(); p != it->end(); ++p) {
      auto pkg = read_package(p.value(), "platform `" + p.key() + "`");
      if (!pkg) return make_error(pkg.error());
      m.platforms.emplace(p.key(), std::move(*pkg));
    }
  } else {
    auto pkg = read_package(j, "the update manifest");
    if (!pkg) return make_error(pkg.error());
    m.flat = std::move(*pkg);
  }
  m.raw = std::move(j);
  // The text itself, so that the page gets the manifest as the server wrote
  // it (its key order included), without a byte order mark or surrounding
  // white space, which the parser has skipped.
  std::string_view text = body;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto json_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && json_space(text.back())) text.remove_suffix(1);
  m.raw_text = std::string(text);
  return m;
}

Result<ReleasePackage> select_package(const ReleaseManifest& m, const std::vector<std::string>& keys) {
  // The top-level form holds one package for every platform, so the keys are not consulted.
  if (!m.platforms_form) return m.flat;
  for (const auto& k : keys) {
    auto it = m.platforms.find(k);
    if (it != m.platforms.end()) return it->second;
  }
  std::string names;
  for (const auto& k : keys) {
    if (!names.empty()) names += ", ";
    names += "`" + k + "`";
  }
  return make_error("None of the fallback platforms " + names +
                    " were found in the response `platforms` object");
}

}  // namespace fw::updater
