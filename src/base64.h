// Base64 as file contents and binary bodies cross the page boundary.
//
// base64_encode is strict standard base64 with padding (RFC 4648, section 4).
// base64_decode is lenient and never fails: it drops white space (see
// text.h), then walks the remaining bytes in chunks of four; characters
// outside the alphabet keep their place in a chunk but give no value, and
// "=" only matters at the third and fourth place of a chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloom {

std::string base64_encode(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> base64_decode(std::string_view text);

// The six-bit values of the alphabet characters among the bytes of one chunk,
// in their order; "=" and every other byte are left out.
struct Base64Sextets {
  std::array<std::uint8_t, 4> values{};
  std::size_t count = 0;

  std::size_t size() const { return count; }
  std::uint8_t operator[](std::size_t i) const { return values[i]; }
  const std::uint8_t* begin() const { return values.data(); }
  const std::uint8_t* end() const { return values.data() + count; }
};

// chunk holds one to four bytes; extra bytes beyond the fourth are ignored.
Base64Sextets base64_sextets(std::string_view chunk);

// The decoder written step by step: a cleaned copy, then chunks of four.
// base64_decode gives the same bytes for every text, only faster.
std::vector<std::uint8_t> base64_decode_reference(std::string_view text);

}  // namespace velloom
