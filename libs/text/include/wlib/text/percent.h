// Percent-decoding: "%" followed by two hexadecimal digits (either case)
// stands for that byte; every other byte, a "%" not followed by two digits
// included, stands for itself. The result is bytes, not necessarily UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace wlib::text {

std::string percent_decode(std::string_view s);

}  // namespace wlib::text
