/*
 * UTF-8 checking, decoding, repair and encoding. next_utf8 decodes one sequence using the
 * per-lead-byte limits from lead_of, and valid_utf8_prefix applies the same limits inline for
 * speed. repair_utf8 alternates the two: each failed next_utf8 step becomes one replacement
 * character, and valid stretches are copied whole.
 */
#include "wlib/text/utf8.h"

#include <cstdint>
#include <cstring>

#include "wlib/text/ascii.h"

namespace wlib::text {
namespace {

// What a lead byte asks for: the number of continuation bytes and the range
// of the first one (which excludes overlong forms, surrogates and values
// above U+10FFFF). `trail` 0 marks a byte that cannot start a sequence.
struct Lead {
  std::size_t trail;
  unsigned char lo, hi;
  // Payload bits of the lead byte, shifted left six places per continuation byte.
  char32_t bits;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, char32_t{b} & 0x1F};
  if (b >= 0xE0 && b <= 0xEF) {
    return {2, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF), char32_t{b} & 0x0F};
  }
  if (b >= 0xF0 && b <= 0xF4) {
    return {3, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF), char32_t{b} & 0x07};
  }
  return {0, 0, 0, 0};
}

}  // namespace

// On failure `length` is the index of the byte that broke the sequence, so that byte is read
// again: E2 82 41 gives the replacement character with length 2, then 'A'. The length is never 0
// for non-empty input.
Utf8Sequence next_utf8(std::string_view s) {
  if (s.empty()) return {kReplacementCharacter, 0, false};
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  if (d[0] < 0x80) return {d[0], 1, true};
  const Lead lead = lead_of(d[0]);
  if (lead.trail == 0) return {kReplacementCharacter, 1, false};
  char32_t value = lead.bits;
  unsigned char lo = lead.lo, hi = lead.hi;
  for (std::size_t k = 1; k <= lead.trail; ++k) {
    // Running out of input counts as a bad continuation byte.
    if (k >= s.size() || d[k] < lo || d[k] > hi) return {kReplacementCharacter, k, false};
    value = (value << 6) | (d[k] & 0x3F);
    // Only the first continuation byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, lead.trail + 1, true};
}

std::size_t valid_utf8_prefix(std::string_view s) {
  // The checks of lead_of written out per sequence length: this loop is the
  // whole cost of checking and of decoding well-formed text.
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const auto cont = [](unsigned char t) { return (t & 0xC0) == 0x80; };
  const auto in = [](unsigned char v, unsigned char lo, unsigned char hi) { return v >= lo && v <= hi; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = d[i];
    if (b < 0x80) {
      i = wlib::text::ascii_run_end(d, i, n);
    } else if (in(b, 0xC2, 0xDF)) {
      if (i + 1 >= n || !cont(d[i + 1])) return i;
      i += 2;
    } else if (in(b, 0xE0, 0xEF)) {
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (i + 2 >= n || !in(d[i + 1], lo, hi) || !cont(d[i + 2])) return i;
      i += 3;
    } else if (in(b, 0xF0, 0xF4)) {
      const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      if (i + 3 >= n || !in(d[i + 1], lo, hi) || !cont(d[i + 2]) || !cont(d[i + 3])) return i;
      i += 4;
    } else {
      // Continuation bytes 80..BF and the bytes C0, C1 and F5..FF cannot start a sequence.
      return i;
    }
  }
  return n;
}

// Example: "a\xFFb" has valid prefix 1; the FF step consumes one byte and becomes the replacement,
// and "b" is then copied as a valid stretch.
std::string repair_utf8(std::string_view s) {
  std::size_t i = valid_utf8_prefix(s);
  if (i == s.size()) return std::string(s);
  std::string out;
  // Each replacement is three bytes and may stand for one input byte, hence the headroom.
  out.reserve(s.size() + 8);
  out.append(s.data(), i);
  while (i < s.size()) {
    out += kReplacementUtf8;
    i += next_utf8(s.substr(i)).length;
    const std::size_t good = valid_utf8_prefix(s.substr(i));
    out.append(s.data() + i, good);
    i += good;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF are encoded as the replacement character.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example: U+00E9 gives C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // Each step consumes at least one byte, so the loop ends; ill-formed bytes yield the replacement
  // character.
  while (!s.empty()) {
    const Utf8Sequence seq = next_utf8(s);
    out.push_back(seq.code_point);
    s.remove_prefix(seq.length);
  }
  return out;
}

}  // namespace wlib::text
