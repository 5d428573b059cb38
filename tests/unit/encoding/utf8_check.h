// Well-formedness of UTF-8 output, shared by the decoder tests and the fuzz target.
#pragma once

#include <string>

#include "wlib/text/utf8.h"

namespace enc_test {

// True when `s` is well-formed UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(const std::string& s) {
  return wlib::text::is_valid_utf8(s);
}

}  // namespace enc_test
