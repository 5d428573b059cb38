// Decodes arbitrary bytes with every encoding, with and without byte order
// mark sniffing; the output must always be well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "wlib/encoding/encoding.h"

namespace {

bool is_valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  for (const auto* encoding : wlib::encoding::all_encodings()) {
    if (!is_valid_utf8(wlib::encoding::decode_without_bom(bytes, *encoding))) std::abort();
    if (!is_valid_utf8(wlib::encoding::decode(bytes, *encoding))) std::abort();
  }
  // Valid UTF-8 decodes to itself.
  std::string as_text(reinterpret_cast<const char*>(data), size);
  if (is_valid_utf8(as_text) && wlib::encoding::decode_without_bom(bytes, wlib::encoding::utf8()) != as_text)
    std::abort();
  return 0;
}
