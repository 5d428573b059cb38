// The plain JSON parse of an invoke payload, which decides (and words the
// error) wherever the fast parser refuses or is absent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "fw/result.h"

namespace fw {

Result<nlohmann::json> parse_invoke_json_plain(const std::vector<std::uint8_t>& bytes);

}  // namespace fw
