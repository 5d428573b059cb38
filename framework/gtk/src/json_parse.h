// Parses an invoke's JSON payload. Payloads carry whole images as text, so
// the parse uses simdjson and builds the JSON value from its document; the
// value is the same one a plain parse gives.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "fw/result.h"

namespace fw::gtk {

// `bytes` may be grown by the parser's padding.
Result<nlohmann::json> parse_invoke_json(std::vector<std::uint8_t>& bytes);

}  // namespace fw::gtk
