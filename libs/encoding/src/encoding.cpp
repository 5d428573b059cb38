#include "wlib/encoding/encoding.h"

#include <algorithm>
#include <array>

#include "decoders.h"
#include "tables.h"
#include "wlib/text/ascii.h"

namespace wlib::encoding {
namespace detail {

struct Registry {
  static const Encoding kAll[kEncodingCount];
  static const std::array<const Encoding*, kEncodingCount> kPointers;

  static const Encoding& get(Id id) { return kAll[static_cast<std::size_t>(id)]; }
  static Id id(const Encoding& e) { return static_cast<Id>(e.id_); }
};

const Encoding Registry::kAll[kEncodingCount] = {
#define WLIB_ENCODING(id, name, stem) Encoding(name, static_cast<std::uint8_t>(Id::id)),
#include "encoding_list.h"
#undef WLIB_ENCODING
};

const std::array<const Encoding*, kEncodingCount> Registry::kPointers = [] {
  std::array<const Encoding*, kEncodingCount> out{};
  for (std::size_t i = 0; i < kEncodingCount; ++i) out[i] = &kAll[i];
  return out;
}();

}  // namespace detail

using detail::Id;
using detail::Registry;

namespace {

bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

const Encoding* get_encoding(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > detail::kLongestLabel) return nullptr;

  char buffer[64];
  if (label.size() > sizeof(buffer)) return nullptr;
  for (std::size_t i = 0; i < label.size(); ++i) {
    buffer[i] = wlib::text::to_ascii_lower(label[i]);
  }
  const std::string_view lower(buffer, label.size());

  const detail::LabelEntry* begin = detail::kLabels;
  const detail::LabelEntry* end = detail::kLabels + detail::kLabelCount;
  const auto* it = std::lower_bound(
      begin, end, lower, [](const detail::LabelEntry& e, std::string_view l) { return e.label < l; });
  if (it == end || it->label != lower) return nullptr;
  return &Registry::get(it->id);
}

const Encoding& utf8() {
  return Registry::get(Id::kUtf8);
}
const Encoding& utf16le() {
  return Registry::get(Id::kUtf16Le);
}
const Encoding& utf16be() {
  return Registry::get(Id::kUtf16Be);
}

std::span<const Encoding* const> all_encodings() {
  return Registry::kPointers;
}

BomSniff sniff_bom(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return {&utf8(), 3};
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return {&utf16be(), 2};
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return {&utf16le(), 2};
  return {nullptr, 0};
}

std::string decode_without_bom(std::span<const std::uint8_t> bytes, const Encoding& encoding) {
  return detail::decode_with(Registry::id(encoding), bytes);
}

std::string decode(std::span<const std::uint8_t> bytes, const Encoding& encoding) {
  BomSniff bom = sniff_bom(bytes);
  if (bom.encoding == nullptr) return decode_without_bom(bytes, encoding);
  return decode_without_bom(bytes.subspan(bom.length), *bom.encoding);
}

}  // namespace wlib::encoding
