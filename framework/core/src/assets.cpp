/*
 * Header lookup ignores ASCII case and returns the first matching entry's value, or nullptr when
 * none matches.
 */
#include "fw/assets.h"

#include "wlib/text/ascii.h"

namespace fw {
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (wlib::text::equals_ignoring_ascii_case(k, name)) return &v;
  return nullptr;
}

const std::string* PageResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

}  // namespace fw
