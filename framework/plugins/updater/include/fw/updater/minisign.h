// Readers for minisign public-key and signature files, and verification of
// a signature over a byte buffer (Ed25519 through libsodium). Both the plain
// algorithm "Ed" and the prehashed "ED" (BLAKE2b-512 of the data) are
// accepted; the trusted comment is always checked by its global signature.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fw/result.h"

namespace fw::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over BLAKE2b-512(data)
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits of the
// little-endian 64-bit number.
std::string key_id_text(const MinisignKeyId& id);

// Reads the text of a public-key file: an "untrusted comment: " line, then
// the base64 key line. Line ends may be LF or CR LF.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
// Reads a public key given as base64 text of a whole public-key file.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_text);

// Reads the text of a signature file: untrusted comment line, signature
// line, "trusted comment: " line, global signature line.
Result<MinisignSignature> parse_signature(std::string_view file_text);
// Reads a signature given as base64 text of a whole signature file.
Result<MinisignSignature> decode_signature(std::string_view base64_text);

// Checks the key id, the signature over the data and the global signature
// over the signature and the trusted comment.
Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                        std::span<const std::uint8_t> data);

// Decodes both texts and verifies; the error names the failing step.
Status verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data);

}  // namespace fw::updater
