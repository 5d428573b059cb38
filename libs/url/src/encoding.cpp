/*
 * Percent-encoding for the URL encode sets. A 256-entry table, built at compile time, holds one
 * bit per set for each byte value. append_encoded_run uses it to copy bytes outside the set in
 * bulk and escape the rest.
 */
#include "encoding.h"

#include <array>
#include <cstdint>

#include "wlib/text/percent.h"

namespace wlib::url {
namespace detail {
namespace {

// There are eight sets, so each fits one bit of a uint8_t.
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
    // Covers 0x7F and every byte at or above 0x80, so non-ASCII bytes fall in every set.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || in_any(c, " \"<>`");
    const bool query = c0 || in_any(c, " \"#<>");
    // From the query set onward, each set is the previous one plus more characters.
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

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  return (kEncodeTable[b] & bit(set)) != 0;
}

void append_encoded_run(std::string& out, std::string_view run, EncodeSet set) {
  // `start` is the first byte not yet copied; for Path, "a b" gives "a", then "%20", then "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto b = static_cast<unsigned char>(run[i]);
    if (!in_encode_set(b, set)) continue;
    out.append(run.data() + start, i - start);
    append_encoded(out, b, set);
    start = i + 1;
  }
  // Copies the tail after the last encoded byte.
  out.append(run.data() + start, run.size() - start);
}

}  // namespace detail

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  detail::append_encoded_run(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  return wlib::text::percent_decode(input);
}

}  // namespace wlib::url
