// Decodes arbitrary bytes with every encoding, with and without byte order
// mark sniffing; the output must always be well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "utf8_check.h"
#include "wlib/encoding/encoding.h"

using enc_test::is_valid_utf8;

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
