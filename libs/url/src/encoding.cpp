#include "encoding.h"

#include <array>
#include <cstdint>

namespace wlib::url {
namespace detail {
namespace {

constexpr std::uint8_t bit(EncodeSet s) {
  return static_cast<std::uint8_t>(1u << static_cast<int>(s));
}

constexpr bool in_any(unsigned char c, std::string_view chars) {
  for (char x : chars) {
    if (static_cast<unsigned char>(x) == c) return true;
  }
  return false;
}

// One bit per encode set for every byte value.
constexpr std::array<std::uint8_t, 256> build_table() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || in_any(c, " \"<>`");
    const bool query = c0 || in_any(c, " \"#<>");
    const bool special_query = query || c == '\'';
    const bool path = query || in_any(c, "?^`{}");
    const bool userinfo = path || in_any(c, "/:;=@[\\]|");
    const bool component = userinfo || in_any(c, "$%&+,");
    const bool form = component || in_any(c, "!'()~");
    std::uint8_t v = 0;
    if (c0) v |= bit(EncodeSet::C0Control);
    if (fragment) v |= bit(EncodeSet::Fragment);
    if (query) v |= bit(EncodeSet::Query);
    if (special_query) v |= bit(EncodeSet::SpecialQuery);
    if (path) v |= bit(EncodeSet::Path);
    if (userinfo) v |= bit(EncodeSet::Userinfo);
    if (component) v |= bit(EncodeSet::Component);
    if (form) v |= bit(EncodeSet::FormUrlencoded);
    t[i] = v;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = build_table();

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when the
// sequence is ill-formed; `bad` then receives the length of its maximal
// ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) {
      bad = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  return (kEncodeTable[b] & bit(set)) != 0;
}

void append_encoded_run(std::string& out, std::string_view run, EncodeSet set) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto b = static_cast<unsigned char>(run[i]);
    if (!in_encode_set(b, set)) continue;
    out.append(run.data() + start, i - start);
    append_encoded(out, b, set);
    start = i + 1;
  }
  out.append(run.data() + start, run.size() - start);
}

bool is_valid_utf8(std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(input.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(input.substr(i), bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(input.data() + i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace detail

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  detail::append_encoded_run(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
        detail::is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace wlib::url
