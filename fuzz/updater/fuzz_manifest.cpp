// Update manifests from a server: reading, platform choice and the version rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw/updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = fw::updater::parse_manifest(text);
  if (m) {
    auto p = fw::updater::select_package(*m, fw::updater::platform_keys(fw::updater::build_platform()));
    (void)p;
    static const fw::SemVer running = *fw::SemVer::parse("1.2.3");
    (void)fw::updater::is_newer(m->version, running);
  }
  (void)fw::updater::is_rfc3339(text);
  (void)fw::updater::expand_endpoint(text, "1.2.3", fw::updater::build_platform());
  return 0;
}
