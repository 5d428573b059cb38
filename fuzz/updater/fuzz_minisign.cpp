// Minisign public-key and signature files, as text and as base64 of the
// text, and verification with whatever was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = fw::updater::parse_public_key(text);
  auto sig = fw::updater::parse_signature(text);
  (void)fw::updater::decode_public_key(text);
  (void)fw::updater::decode_signature(text);
  if (key && sig) (void)fw::updater::verify_signature(*key, *sig, {data, size});
  // Split the input: the first part a key file, the rest a signature file.
  std::size_t cut = text.find('\x01');
  if (cut != std::string_view::npos) {
    (void)fw::updater::verify_package(text.substr(0, cut), text.substr(cut + 1), {data, size});
  }
  return 0;
}
