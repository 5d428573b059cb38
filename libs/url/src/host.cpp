/*
 * The URL host parser. Bracketed input goes to the IPv6 parser, and opaque hosts of non-special
 * schemes are only checked and C0-encoded. Other hosts are percent-decoded, repaired as UTF-8 and
 * mapped by domain_to_ascii, then read as IPv4 when the last label looks numeric. Domain mapping
 * takes an ASCII lower-casing shortcut when it can and otherwise calls ICU's UTS #46 converter,
 * one of two instances built on first use. Parsers return a value or nullopt, and serializers
 * produce the text stored in the URL.
 */
#include "host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"

namespace wlib::url {
namespace detail {
namespace {

// Opaque hosts fail on any of these bytes.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains also forbid every C0 control, '%' and DEL.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// Values above this are only ever compared against limits below 2^32.
constexpr std::uint64_t kIpv4Saturate = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", is rejected here.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // "0x" with nothing after it is 0.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_digit_value(c);
    } else {
      // Rejects 8 and 9 in octal, so "08" fails.
      if (c < '0' || c >= '0' + radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    // Clamping keeps the multiply from overflowing on long digit strings; the clamped value still
    // exceeds every limit it is checked against.
    if (value > kIpv4Saturate) value = kIpv4Saturate;
  }
  return value;
}

// Splits on every dot and keeps empty parts: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Looks only at the last label, after one trailing dot is dropped: "a.1." and "a.0x" count as
// numbers, "a.b" does not.
bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // All digits counts even when the part then fails to parse, such as "09", so such a host fails
    // as IPv4.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  // One trailing dot is allowed: "1.2.3.4." has four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    // Every part but the last must fit one byte.
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    // Most significant byte first, in dotted decimal.
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Pieces start at zero, so those skipped by "::" need no writes.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // `compress` is the piece index where "::" sits, or -1.
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading ':' must be half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    // Input left over after eight pieces fails.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" fails.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits; a fifth is then neither ':' nor '.' and fails below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // Rewinds to reread the digits as the first decimal IPv4 number.
      p -= length;
      // The IPv4 tail needs two free pieces, indices 6 and 7.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece: "1.2" becomes 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A ':' ending the input fails unless it is the second of "::", which the branch above
      // consumes.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Example: "1::2" leaves pieces 1 and 2 at indices 0 and 2 with compress 2; one swap moves the 2
  // to index 7.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 no ':' precedes, so both colons are written; elsewhere the previous piece
      // supplied one. Example: 2001:db8:0:0:1:0:0:1 gives "[2001:db8::1:0:0:1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Hex digits without leading zeros, but always at least one digit.
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains ----

const UIDNA* uts46(bool strict) {
  // Built once on first use; function-local statics are initialized thread-safely, and a null
  // result is handled by the caller.
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  // The strict instance adds the UTS #46 STD3 rules.
  static const UIDNA* const strict_one = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                           &status);
  }();
  return strict ? strict_one : lenient;
}

// ASCII input without any "xn--" label maps to its lower-case form under
// UTS #46 with these options, so it needs no trip through ICU.
bool ascii_fast_path(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return false;
    // Any label beginning "xn--", in any letter case, goes to ICU.
    if (i == label_start && domain.size() - i >= 4 && (domain[i] == 'x' || domain[i] == 'X') &&
        (domain[i + 1] == 'n' || domain[i + 1] == 'N') && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return false;
    }
    // The next label begins after each dot.
    if (c == '.') label_start = i + 1;
  }
  return true;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  // ICU takes 32-bit lengths; no real domain comes near that.
  if (idna == nullptr || domain.size() > (1u << 24)) return std::nullopt;
  // Errors that UTS #46 reports only for CheckHyphens or VerifyDnsLength,
  // both of which the URL Standard turns off when not strict.
  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict) {
    ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  }
  // A first guess at the output size; ICU reports the needed length if it is short.
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // n is the needed length; the extra byte leaves room for a terminator, and the second
      // attempt uses this size.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Any reported error beyond the ignored ones fails the conversion.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Reached only if both attempts overflowed.
  return std::nullopt;
}

}  // namespace

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" with no closing ']' fails.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ParsedHost{HostType::IPv6, serialize_ipv6(*address)};
  }
  // Non-special schemes keep the host as text, only rejecting forbidden bytes and escaping C0
  // controls and non-ASCII bytes.
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (input.empty()) return ParsedHost{HostType::Empty, std::string()};
    return ParsedHost{HostType::Opaque, percent_encode(input, EncodeSet::C0Control)};
  }
  // Escapes are decoded first, so an escaped '.' splits labels as a '.' would; decoded bytes that
  // are not UTF-8 are repaired.
  std::string decoded = percent_decode(input);
  if (!is_valid_utf8(decoded)) decoded = repair_utf8(decoded);
  auto ascii = domain_to_ascii(decoded, false);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{HostType::IPv4, serialize_ipv4(*v4)};
  }
  return ParsedHost{HostType::Domain, std::move(*ascii)};
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::optional<std::string> result;
  // Strict mode always goes through ICU, since the shortcut skips the STD3 and length checks.
  if (!be_strict && detail::ascii_fast_path(domain)) {
    result.emplace(domain);
    for (char& c : *result) c = detail::to_ascii_lower(c);
  } else if (detail::is_valid_utf8(domain)) {
    result = detail::uts46_to_ascii(domain, be_strict);
  } else {
    result = detail::uts46_to_ascii(detail::repair_utf8(domain), be_strict);
  }
  // An empty result fails, even when the conversion succeeded.
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    const auto b = static_cast<unsigned char>(c);
    // Anything left outside ASCII means a label was not converted.
    if (b >= 0x80 || detail::is_forbidden_domain_code_point(b)) return std::nullopt;
  }
  return result;
}

}  // namespace wlib::url
