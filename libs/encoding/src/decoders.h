#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tables.h"

namespace wlib::encoding::detail {

// Decodes all of `bytes` with the decoder of encoding `id` into UTF-8.
std::string decode_with(Id id, std::span<const std::uint8_t> bytes);

// The gb18030 ranges index: the code point for a four-byte pointer, or 0.
std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer);

}  // namespace wlib::encoding::detail
