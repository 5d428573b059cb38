/*
 * Reads minisign key and signature files with libsodium's base64 decoder and checks their Ed25519
 * signatures. Both file kinds are split into lines, their base64 lines decoded, and the fixed byte
 * layouts copied into arrays. The decode_ variants first undo an outer base64 layer that wraps the
 * whole file. verify_signature checks the key id, then the data signature, then the global
 * signature; verify_package chains decoding and verification.
 */
#include "fw/updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace fw::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Initialises libsodium once per process; later calls return the stored result.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (with padding); blanks and line ends are skipped.
std::optional<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Four base64 characters give at most three bytes; the extra 3 covers a final partial group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Fails unless the decoder stops at the very end of the text, so trailing characters are refused
  // rather than ignored.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits into lines at LF, dropping one CR before each LF. A final line
// without LF counts; an empty text after the last LF does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b". An empty text
  // gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  // The key id is a little-endian 64-bit number, printed in hexadecimal
  // without leading zeros, as the signing tool prints it in its comments.
  std::uint64_t n = 0;
  // Byte 7 is the most significant, so id bytes 01 00 00 00 00 00 00 00 give 1, printed as "1".
  // Seventeen characters hold all 16 digits plus the NUL.
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[static_cast<std::size_t>(i)];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(n));
  return buf;
}

Result<MinisignPublicKey> parse_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() < 2) return make_error("the public key file must have a comment line and a key line");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return make_error("the public key file must begin with an \"untrusted comment: \" line");
  // Only empty lines may follow the key, so a trailing blank line is accepted.
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return make_error("the public key file has extra lines after the key");
  auto bytes = base64_bytes(lines[1]);
  if (!bytes) return make_error("the public key line is not valid base64");
  // 42 bytes: two algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key.
  if (bytes->size() != 42) return make_error("the public key has a wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return make_error("the public key uses an unsupported signature algorithm");
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64_text) {
  auto bytes = base64_bytes(base64_text);
  if (!bytes) return make_error("the updater public key is not valid base64");
  // The configured key is base64 of the whole file, whose key line is itself base64, so two layers
  // are decoded.
  auto key = parse_public_key(as_text(*bytes));
  if (!key) return make_error("the updater public key is not a minisign public key: " + key.error());
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() < 4)
    return make_error(
        "the signature file must have four lines (comment, signature, trusted comment, global signature)");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return make_error("the signature file must begin with an \"untrusted comment: \" line");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return make_error("the signature file has extra lines");
  auto sig_bytes = base64_bytes(lines[1]);
  if (!sig_bytes) return make_error("the signature line is not valid base64");
  // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (sig_bytes->size() != 74) return make_error("the signature has a wrong length");
  MinisignSignature sig;
  std::uint8_t a0 = (*sig_bytes)[0], a1 = (*sig_bytes)[1];
  // The algorithm bytes decide whether verify_signature hashes the data first; any other pair is
  // refused.
  if (a0 == 'E' && a1 == 'd') {
    sig.prehashed = false;
  } else if (a0 == 'E' && a1 == 'D') {
    sig.prehashed = true;
  } else {
    return make_error("the signature uses an unsupported signature algorithm");
  }
  std::copy(sig_bytes->begin() + 2, sig_bytes->begin() + 10, sig.key_id.begin());
  std::copy(sig_bytes->begin() + 10, sig_bytes->end(), sig.signature.begin());
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return make_error("the signature file's third line must be a \"trusted comment: \" line");
  // The comment is kept byte for byte after the prefix, because the global signature covers
  // exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_bytes(lines[3]);
  if (!global) return make_error("the global signature line is not valid base64");
  if (global->size() != 64) return make_error("the global signature has a wrong length");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<MinisignSignature> decode_signature(std::string_view base64_text) {
  auto bytes = base64_bytes(base64_text);
  if (!bytes) return make_error("the update signature is not valid base64");
  auto sig = parse_signature(as_text(*bytes));
  if (!sig) return make_error("the update signature is not a minisign signature: " + sig.error());
  return sig;
}

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return make_error("the signature library could not be initialised");
  // The key id is compared before any signature check, so a signature from another key gives an
  // error naming both ids instead of a plain mismatch.
  if (key.key_id != sig.key_id)
    return make_error("the update signature was made with another key (key id " + key_id_text(sig.key_id) +
                      ", expected " + key_id_text(key.key_id) + ")");
  int rc;
  if (sig.prehashed) {
    // Unkeyed BLAKE2b with the maximum 64-byte output; the Ed25519 signature is then checked over
    // this digest instead of the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return make_error("the update package does not match its signature");
  // The global message is the 64 signature bytes followed directly by the trusted comment, with no
  // separator. Because it is checked after the data signature, a changed comment fails even when
  // the data matches.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return make_error("the trusted comment of the update signature does not match its global signature");
  return ok_status();
}

Status verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data) {
  // The key is decoded first, so a bad key is reported even when the signature is bad too.
  auto key = decode_public_key(pubkey_base64);
  if (!key) return make_error(key.error());
  auto sig = decode_signature(signature_base64);
  if (!sig) return make_error(sig.error());
  return verify_signature(*key, *sig, data);
}

}  // namespace fw::updater
