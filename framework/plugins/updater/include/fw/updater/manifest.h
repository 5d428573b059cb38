// The update manifest that an update server returns, the platform keys of
// this build, endpoint placeholders and the version rule.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/config.h"
#include "fw/result.h"

namespace fw::updater {

// One package: where to download it and its signature (base64 of a
// minisign signature file).
struct ReleasePackage {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::string version_text;  // as the server wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as received
  // Either the platform map (platforms_form) or the flat pair.
  bool platforms_form = false;
  std::map<std::string, ReleasePackage> platforms;
  ReleasePackage flat;
  nlohmann::json raw;    // the whole manifest, parsed
  std::string raw_text;  // the manifest's JSON text as received, in the server's key order
};

// The build's platform: target, architecture and installer kind, fixed at
// compile time ("windows", "x86_64", "nsis" on Windows).
struct PlatformInfo {
  std::string target;
  std::string arch;
  std::string bundle_type;
};
const PlatformInfo& build_platform();

// "<target>-<arch>-<kind>", then "<target>-<arch>".
std::vector<std::string> platform_keys(const PlatformInfo& platform);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}.
std::string expand_endpoint(std::string_view url, std::string_view current_version,
                            const PlatformInfo& platform);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)"; the
// separator may be "T", "t" or a blank, the zone "Z" or "z". Field ranges are
// checked (days of the month with leap years, seconds up to 60).
bool is_rfc3339(std::string_view text);

// Reads a manifest body. Invalid: not a JSON object, `version` missing or
// not a semantic version, `notes` or `pub_date` of the wrong kind, a bad
// date, a malformed `platforms` map, or (flat form) a missing `url` or
// `signature`. Unknown keys are ignored.
Result<ReleaseManifest> parse_manifest(std::string_view body);

// The package for the first key present (platform form) or the flat pair.
Result<ReleasePackage> select_package(const ReleaseManifest& manifest, const std::vector<std::string>& keys);

// An update exists only for a strictly greater version. Build metadata takes
// no part in precedence: "1.2.3+build.7" is the same version as "1.2.3", so a
// rebuilt release is not offered to the program it already is.
inline bool is_newer(SemVer offered, SemVer running) {
  offered.build.clear();
  running.build.clear();
  return offered > running;
}

}  // namespace fw::updater
