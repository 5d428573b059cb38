// Any text: the fast decoder gives exactly the bytes of the step-by-step
// one; and the input bytes survive an encode and decode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (velloom::base64_decode(text) != velloom::base64_decode_reference(text)) std::abort();
  const std::string encoded = velloom::base64_encode(std::span(data, size));
  if (encoded.size() != (size + 2) / 3 * 4) std::abort();
  const std::vector<std::uint8_t> back = velloom::base64_decode(encoded);
  if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  return 0;
}
