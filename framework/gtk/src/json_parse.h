// Parses an invoke's JSON payload. Payloads carry whole images as text, so
// the parse uses simdjson and builds the JSON value from its document; the
// value is the same one a plain parse gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "fw/result.h"

namespace fw::gtk {

// Buffers kept between invokes (the request body, the parser's own) save
// touching fresh pages for every large payload; one that a payload grew past
// this size is released after use.
inline constexpr std::size_t kKeptBufferLimit = std::size_t{64} << 20;

// `bytes` may be grown by the parser's padding.
Result<nlohmann::json> parse_invoke_json(std::vector<std::uint8_t>& bytes);

}  // namespace fw::gtk
