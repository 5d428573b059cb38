/*
 * Decodes each '%' followed by two hex digits into the byte they spell, copying every other byte
 * unchanged.
 */
#include "wlib/text/percent.h"

#include "wlib/text/ascii.h"

namespace wlib::text {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it, as in "%4" or "%zz", is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace wlib::text
