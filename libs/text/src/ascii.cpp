/*
 * ASCII-only case helpers: copies with every byte passed through to_ascii_lower or to_ascii_upper,
 * and a comparison that fails on differing lengths before comparing lowered bytes.
 */
#include "wlib/text/ascii.h"

namespace wlib::text {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_upper(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace wlib::text
