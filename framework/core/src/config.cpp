/*
 * Parses, prints and orders semantic versions (major.minor.patch with optional pre-release and
 * build parts) and prints content-security policies; the helpers validate dot-separated
 * identifiers and compare them one by one.
 */
#include "fw/config.h"

#include <charconv>

namespace fw {
namespace {

bool is_numeric(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool valid_identifiers(const std::string& s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string id = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Only pre-release identifiers get the numeric rule: "01" is refused there but allowed in
    // build metadata.
    if (numeric_rule && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool parse_number(const std::string& s, std::uint64_t& out) {
  // A leading zero is refused ("01"), and a value too large for 64 bits fails from_chars.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool an = is_numeric(a), bn = is_numeric(b);
  if (an && bn) {
    // Digit runs are compared by length first, then as text: "9" orders before "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers have lower precedence
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_dotted(const std::string& a, const std::string& b) {
  std::size_t ia = 0, ib = 0;
  while (true) {
    // An index past the end (set to size+1 after the last identifier) marks a finished list; when
    // all shared identifiers match, the shorter list orders first, so "alpha" < "alpha.1".
    bool ea = ia > a.size(), eb = ib > b.size();
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    std::size_t da = a.find('.', ia), db = b.find('.', ib);
    std::string xa = a.substr(ia, da == std::string::npos ? std::string::npos : da - ia);
    std::string xb = b.substr(ib, db == std::string::npos ? std::string::npos : db - ib);
    int c = compare_identifiers(xa, xb);
    if (c != 0) return c;
    ia = da == std::string::npos ? a.size() + 1 : da + 1;
    ib = db == std::string::npos ? b.size() + 1 : db + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  // Build metadata is split off before the pre-release, so in "1.2.3-rc.1+exp-7" the dash inside
  // the build stays there: pre is "rc.1", build "exp-7".
  std::size_t plus = core.find('+');
  if (plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
  }
  std::size_t dash = core.find('-');
  if (dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
  }
  std::size_t d1 = core.find('.');
  if (d1 == std::string::npos) return std::nullopt;
  std::size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos) return std::nullopt;
  if (!parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

int SemVer::compare(const SemVer& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  // A version without a pre-release ranks above one with it: 1.0.0-alpha < 1.0.0.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? 1 : -1;
  if (!pre.empty()) {
    int c = compare_dotted(pre, o.pre);
    if (c != 0) return c;
  }
  // Build metadata also orders here: with all else equal, a version without it ranks below one
  // with it.
  if (build.empty() != o.build.empty()) return build.empty() ? -1 : 1;
  if (!build.empty()) return compare_dotted(build, o.build);
  return 0;
}

std::string CspPolicy::to_string() const {
  std::string out;
  // Directives join with "; " and each source follows its directive's name after a space, e.g.
  // "default-src 'self'; img-src data:".
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace fw
