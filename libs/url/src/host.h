// Host parsing and serialization.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wlib/url/url.h"

namespace wlib::url::detail {

struct ParsedHost {
  HostType type = HostType::None;
  std::string serialized;
};

// The host parser: `input` is the raw host text of a URL (UTF-8, tabs and
// newlines already removed). `is_opaque` is true for non-special schemes.
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

}  // namespace wlib::url::detail
