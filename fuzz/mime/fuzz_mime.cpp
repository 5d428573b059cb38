// Parses arbitrary bytes as a MIME type; a parsed type must serialize to text
// that parses back to the same serialization.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wlib/mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = wlib::mime::parse(input);
  if (!parsed) return 0;
  std::string first = parsed->serialize();
  auto again = wlib::mime::parse(first);
  if (!again || again->serialize() != first) std::abort();
  if (parsed->essence() != parsed->type + "/" + parsed->subtype) std::abort();
  return 0;
}
