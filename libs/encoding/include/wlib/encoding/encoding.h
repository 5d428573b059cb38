#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wlib::encoding {

namespace detail {
struct Registry;
}

// One encoding of the WHATWG Encoding Standard. The objects are fixed; compare
// them by address.
class Encoding {
 public:
  // The Standard's name, e.g. "UTF-8", "GBK", "windows-1252".
  std::string_view name() const { return name_; }

  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

 private:
  friend struct detail::Registry;
  constexpr Encoding(std::string_view name, std::uint8_t id) : name_(name), id_(id) {}

  std::string_view name_;
  std::uint8_t id_;
};

// "Get an encoding": leading and trailing ASCII whitespace removed, labels
// matched ASCII case-insensitively. nullptr when the label names no encoding.
const Encoding* get_encoding(std::string_view label);

const Encoding& utf8();
const Encoding& utf16le();
const Encoding& utf16be();

// Every encoding of the Standard, in the Standard's order.
std::span<const Encoding* const> all_encodings();

// Decodes the whole input with the encoding (no BOM sniffing), malformed
// sequences to U+FFFD; output UTF-8.
std::string decode_without_bom(std::span<const std::uint8_t> bytes, const Encoding& encoding);

// The Standard's "decode": a byte order mark (EF BB BF, FF FE, FE FF) overrides
// the encoding and is removed; then as decode_without_bom.
std::string decode(std::span<const std::uint8_t> bytes, const Encoding& encoding);

// The encoding named by a byte order mark at the start of `bytes` and the
// mark's length, or {nullptr, 0}.
struct BomSniff {
  const Encoding* encoding;
  std::size_t length;
};
BomSniff sniff_bom(std::span<const std::uint8_t> bytes);

}  // namespace wlib::encoding
