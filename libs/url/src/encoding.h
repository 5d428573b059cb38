// Byte-level helpers shared by the parser and the host parser.
#pragma once

#include <string>
#include <string_view>

#include "wlib/text/ascii.h"
#include "wlib/text/utf8.h"
#include "wlib/url/url.h"

namespace wlib::url::detail {

// True when byte `b` is in percent-encode set `set`.
bool in_encode_set(unsigned char b, EncodeSet set);

// Appends `b` to `out`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Appends `run`, percent-encoding the bytes that are in `set`.
void append_encoded_run(std::string& out, std::string_view run, EncodeSet set);

// The text rules the parser uses: UTF-8 checking and repair (one U+FFFD per
// maximal ill-formed subpart, as the Encoding Standard's UTF-8 decoder
// makes), ASCII classes and ASCII case.
using wlib::text::hex_digit_value;
using wlib::text::is_ascii_alnum;
using wlib::text::is_ascii_alpha;
using wlib::text::is_ascii_digit;
using wlib::text::is_ascii_hex_digit;
using wlib::text::is_valid_utf8;
using wlib::text::repair_utf8;
using wlib::text::to_ascii_lower;

}  // namespace wlib::url::detail
