// Tables generated at build time from the Encoding Standard's index files
// (see gen/gen_encoding_tables.cpp), and the identifiers of the encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wlib::encoding::detail {

enum class Id : std::uint8_t {
#define WLIB_ENCODING(id, name, stem) id,
#include "encoding_list.h"
#undef WLIB_ENCODING
};

inline constexpr std::size_t kEncodingCount = 0
#define WLIB_ENCODING(id, name, stem) +1
#include "encoding_list.h"
#undef WLIB_ENCODING
    ;

struct LabelEntry {
  std::string_view label;  // lower-case
  Id id;
};

// Every label, sorted by label.
extern const LabelEntry kLabels[];
extern const std::size_t kLabelCount;
extern const std::size_t kLongestLabel;

// Single-byte indexes: the code point for bytes 0x80..0xFF, 0 where the index
// has no entry. Indexed by encoding identifier; nullptr for the other encodings.
extern const std::uint16_t* const kSingleByteTables[kEncodingCount];

// A multi-byte index: entry[pointer] is the code point, 0 where the index has
// none. Code points above U+FFFF occur only in Big5 and lie in U+20000..U+2FFFF;
// they are stored as their low 16 bits with the pointer's bit set in `plane2`.
struct MultiByteIndex {
  const std::uint16_t* entries;
  std::size_t size;
  const std::uint8_t* plane2;  // bit per pointer, or nullptr

  std::uint32_t code_point(std::size_t pointer) const {
    if (pointer >= size) return 0;
    std::uint32_t cp = entries[pointer];
    if (plane2 != nullptr && ((plane2[pointer >> 3] >> (pointer & 7)) & 1) != 0) cp |= 0x20000;
    return cp;
  }
};

extern const MultiByteIndex kIndexBig5;
extern const MultiByteIndex kIndexGb18030;
extern const MultiByteIndex kIndexJis0208;
extern const MultiByteIndex kIndexJis0212;
extern const MultiByteIndex kIndexEucKr;

// The gb18030 ranges index: pointers ascending, with the code point each range starts at.
extern const std::uint32_t kGb18030RangePointers[];
extern const std::uint32_t kGb18030RangeCodePoints[];
extern const std::size_t kGb18030RangeCount;

}  // namespace wlib::encoding::detail
