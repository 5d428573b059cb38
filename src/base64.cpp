#include "base64.h"

#include <bit>
#include <cstring>

#include "text.h"

namespace velloom {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNoValue = 0xFF;

constexpr std::uint8_t sextet_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 65);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 71);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c + 4);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNoValue;
}

// Places three output bytes at their memory positions in a 32-bit word, so
// that one 4-byte store writes them in order; the fourth memory byte is
// scratch and carries the flag of a group that is not four alphabet bytes.
constexpr std::uint32_t in_memory_order(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                                        std::uint32_t b3) {
  if constexpr (std::endian::native == std::endian::little) {
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
  } else {
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  }
}
constexpr std::uint32_t kNotAlphabet = in_memory_order(0, 0, 0, 1);

struct DecodeTables {
  // Contribution of a character at each of the four places of a group to
  // the three bytes it decodes to.
  std::uint32_t place[4][256];
};

constexpr DecodeTables make_decode_tables() {
  DecodeTables t{};
  for (unsigned c = 0; c < 256; ++c) {
    const std::uint32_t v = sextet_of(static_cast<unsigned char>(c));
    if (v == kNoValue) {
      for (auto& p : t.place) p[c] = kNotAlphabet;
      continue;
    }
    t.place[0][c] = in_memory_order(v << 2, 0, 0, 0);
    t.place[1][c] = in_memory_order(v >> 4, (v & 0x0F) << 4, 0, 0);
    t.place[2][c] = in_memory_order(0, v >> 2, (v & 0x03) << 6, 0);
    t.place[3][c] = in_memory_order(0, 0, v, 0);
  }
  return t;
}
constexpr DecodeTables kDecode = make_decode_tables();

inline std::uint32_t decode_group(const unsigned char* p) {
  return kDecode.place[0][p[0]] | kDecode.place[1][p[1]] | kDecode.place[2][p[2]] | kDecode.place[3][p[3]];
}

// Two characters for every 12-bit value, so that three bytes encode with two
// lookups.
struct EncodeTable {
  char pair[4096][2];
};

constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (unsigned v = 0; v < 4096; ++v) {
    t.pair[v][0] = kAlphabet[v >> 6];
    t.pair[v][1] = kAlphabet[v & 63];
  }
  return t;
}
constexpr EncodeTable kEncode = make_encode_table();

// The bytes of one chunk of the cleaned text (one to four bytes).
std::uint8_t* emit_chunk(const unsigned char* chunk, std::size_t len, std::uint8_t* out) {
  const Base64Sextets s = base64_sextets(std::string_view(reinterpret_cast<const char*>(chunk), len));
  if (s.count == 0) return out;
  const unsigned s0 = s.values[0], s1 = s.values[1], s2 = s.values[2], s3 = s.values[3];
  *out++ = static_cast<std::uint8_t>((s0 << 2) | (s1 >> 4));
  if (len >= 3 && chunk[2] != '=') *out++ = static_cast<std::uint8_t>(((s1 << 4) | (s2 >> 2)) & 0xFF);
  if (len >= 4 && chunk[3] != '=') *out++ = static_cast<std::uint8_t>(((s2 << 6) | s3) & 0xFF);
  return out;
}

}  // namespace

Base64Sextets base64_sextets(std::string_view chunk) {
  Base64Sextets s;
  const std::size_t len = chunk.size() < 4 ? chunk.size() : 4;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t v = sextet_of(static_cast<unsigned char>(chunk[i]));
    if (v != kNoValue) s.values[s.count++] = v;
  }
  return s;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  if (n == 0) return out;
  out.resize((n + 2) / 3 * 4);
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  std::size_t i = 0;
  // Two groups at a time: six bytes read as one big-endian word, eight
  // characters from four pair lookups.
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    const std::uint32_t g0 = static_cast<std::uint32_t>(w >> 40),
                        g1 = static_cast<std::uint32_t>(w >> 16) & 0xFFFFFF;
    std::memcpy(o, kEncode.pair[g0 >> 12], 2);
    std::memcpy(o + 2, kEncode.pair[g0 & 0xFFF], 2);
    std::memcpy(o + 4, kEncode.pair[g1 >> 12], 2);
    std::memcpy(o + 6, kEncode.pair[g1 & 0xFFF], 2);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, kEncode.pair[v >> 12], 2);
    std::memcpy(o + 2, kEncode.pair[v & 0xFFF], 2);
  }
  if (const std::size_t rest = n - i; rest == 1) {
    const unsigned b0 = in[i];
    o[0] = kAlphabet[b0 >> 2];
    o[1] = kAlphabet[(b0 & 3) << 4];
    o[2] = '=';
    o[3] = '=';
  } else if (rest == 2) {
    const unsigned b0 = in[i], b1 = in[i + 1];
    o[0] = kAlphabet[b0 >> 2];
    o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = kAlphabet[(b1 & 15) << 2];
    o[3] = '=';
  }
  return out;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // At most three bytes per four input bytes, plus one scratch byte for the
  // 4-byte store of the last full group.
  std::vector<std::uint8_t> out((n + 3) / 4 * 3 + 1);
  std::uint8_t* o = out.data();
  std::size_t i = 0;

  while (i < n) {
    // At a chunk boundary: whole groups of four alphabet bytes are exactly
    // the next chunks of the cleaned text.
    while (i + 16 <= n) {
      const std::uint32_t x0 = decode_group(in + i), x1 = decode_group(in + i + 4),
                          x2 = decode_group(in + i + 8), x3 = decode_group(in + i + 12);
      if ((x0 | x1 | x2 | x3) & kNotAlphabet) break;
      std::memcpy(o, &x0, 4);
      std::memcpy(o + 3, &x1, 4);
      std::memcpy(o + 6, &x2, 4);
      std::memcpy(o + 9, &x3, 4);
      o += 12;
      i += 16;
    }
    while (i + 4 <= n) {
      const std::uint32_t x = decode_group(in + i);
      if (x & kNotAlphabet) break;
      std::memcpy(o, &x, 4);
      o += 3;
      i += 4;
    }
    if (i >= n) break;

    // White space between chunks moves no boundary.
    if (std::size_t ws = white_space_length_at(text, i)) {
      i += ws;
      continue;
    }

    // Anything else: gather the next chunk of the cleaned text byte by byte.
    unsigned char chunk[4];
    std::size_t len = 0;
    while (i < n && len < 4) {
      if (std::size_t ws = white_space_length_at(text, i)) {
        i += ws;
      } else {
        chunk[len++] = in[i++];
      }
    }
    o = emit_chunk(chunk, len, o);
  }

  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::vector<std::uint8_t> base64_decode_reference(std::string_view text) {
  const std::string cleaned = remove_white_space(text);
  std::vector<std::uint8_t> out;
  for (std::size_t pos = 0; pos < cleaned.size(); pos += 4) {
    const std::string_view chunk = std::string_view(cleaned).substr(pos, 4);
    const Base64Sextets s = base64_sextets(chunk);
    if (s.size() == 0) continue;
    const unsigned s0 = s[0];
    const unsigned s1 = s.size() > 1 ? s[1] : 0;
    const unsigned s2 = s.size() > 2 ? s[2] : 0;
    const unsigned s3 = s.size() > 3 ? s[3] : 0;
    out.push_back(static_cast<std::uint8_t>((s0 << 2) | (s1 >> 4)));
    if (chunk.size() >= 3 && chunk[2] != '=')
      out.push_back(static_cast<std::uint8_t>(((s1 << 4) | (s2 >> 2)) & 255));
    if (chunk.size() >= 4 && chunk[3] != '=')
      out.push_back(static_cast<std::uint8_t>(((s2 << 6) | s3) & 255));
  }
  return out;
}

}  // namespace velloom
