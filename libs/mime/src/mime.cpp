/*
 * Parses MIME types from either bytes or code points through one template, parse_impl, which walks
 * the input with a Cursor. The type and subtype must be non-empty runs of token code points.
 * Parameters that are malformed or repeated are skipped rather than failing the parse.
 * MimeType::serialize writes the result back out and quotes any value that is not a token.
 */
#include "wlib/mime/mime.h"

#include <array>
#include <cstdint>

#include "wlib/text/ascii.h"

namespace wlib::mime {
namespace {

// Marks the digits, the ASCII letters and fifteen punctuation marks. It is indexed by code point
// and only covers values below 128.
constexpr std::array<bool, 128> make_token_table() {
  std::array<bool, 128> t{};
  for (char32_t c = '0'; c <= '9'; ++c) t[c] = true;
  for (char32_t c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (char32_t c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 128> kToken = make_token_table();

// A cursor over a sequence of code points. `Unit` is `unsigned char` for byte
// input (one byte, one code point) or `char32_t`.
template <typename Unit>
class Cursor {
 public:
  Cursor(const Unit* begin, const Unit* end) : pos_(begin), end_(end) {}

  bool at_end() const { return pos_ >= end_; }
  // Reads past the end unless the caller has first checked at_end.
  char32_t peek() const { return static_cast<char32_t>(*pos_); }
  void advance() { ++pos_; }
  const Unit* pos() const { return pos_; }

  // Advances past code points for which `stop` is false; returns the skipped range.
  template <typename Stop>
  std::pair<const Unit*, const Unit*> collect_until(Stop stop) {
    const Unit* start = pos_;
    while (pos_ < end_ && !stop(static_cast<char32_t>(*pos_))) ++pos_;
    return {start, pos_};
  }

 private:
  const Unit* pos_;
  const Unit* end_;
};

template <typename Unit>
bool all_of(const Unit* b, const Unit* e, bool (*pred)(char32_t)) {
  for (; b < e; ++b)
    if (!pred(static_cast<char32_t>(*b))) return false;
  return true;
}

template <typename Unit>
const Unit* trim_trailing_whitespace(const Unit* b, const Unit* e) {
  while (e > b && is_http_whitespace(static_cast<char32_t>(e[-1]))) --e;
  return e;
}

// Appends code points (all known to be at most U+00FF) as bytes, optionally lower-cased.
template <typename Unit>
void append_bytes(std::string& out, const Unit* b, const Unit* e, bool lower) {
  out.reserve(out.size() + static_cast<std::size_t>(e - b));
  for (; b < e; ++b) {
    char32_t c = static_cast<char32_t>(*b);
    if (lower) c = wlib::text::to_ascii_lower(c);
    out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
}

// Collects an HTTP quoted string starting at the '"' under the cursor and
// returns its value with the quotes and escapes removed. `ok` turns false when
// a code point of the value is not a quoted-string token code point (the
// parameter is then skipped, the value's code points need no byte form).
template <typename Unit>
std::string collect_quoted_value(Cursor<Unit>& cur, bool& ok) {
  std::string value;
  ok = true;
  // A bad code point only clears `ok` and scanning goes on, so the cursor still reaches the
  // closing quote and the rest of the parameter is consumed.
  auto add = [&](char32_t c) {
    if (!is_http_quoted_string_token_code_point(c)) {
      ok = false;
      return;
    }
    value.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  };
  cur.advance();  // the opening quote
  for (;;) {
    auto [b, e] = cur.collect_until([](char32_t c) { return c == '"' || c == '\\'; });
    for (; b < e; ++b) add(static_cast<char32_t>(*b));
    if (cur.at_end()) break;
    char32_t quote_or_backslash = cur.peek();
    cur.advance();
    if (quote_or_backslash == '\\') {
      // A backslash at the very end of the input is kept as a literal backslash.
      if (cur.at_end()) {
        value.push_back('\\');
        break;
      }
      add(cur.peek());
      cur.advance();
    } else {
      // The closing quote ends the value; the caller drops whatever follows it, up to the next
      // ';'.
      break;
    }
  }
  return value;
}

template <typename Unit>
std::optional<MimeType> parse_impl(const Unit* begin, const Unit* end) {
  while (begin < end && is_http_whitespace(static_cast<char32_t>(*begin))) ++begin;
  end = trim_trailing_whitespace(begin, end);
  Cursor<Unit> cur(begin, end);

  auto [type_b, type_e] = cur.collect_until([](char32_t c) { return c == '/'; });
  // Trailing whitespace is not trimmed from the type, so "text /html" fails, because ' ' is not a
  // token code point.
  if (type_b == type_e || !all_of(type_b, type_e, is_http_token_code_point)) return std::nullopt;
  if (cur.at_end()) return std::nullopt;
  cur.advance();  // '/'

  auto [sub_b, sub_e] = cur.collect_until([](char32_t c) { return c == ';'; });
  // Trailing whitespace before ';' is dropped, so "text/html ;a=b" gives the subtype "html".
  sub_e = trim_trailing_whitespace(sub_b, sub_e);
  if (sub_b == sub_e || !all_of(sub_b, sub_e, is_http_token_code_point)) return std::nullopt;

  MimeType mime;
  append_bytes(mime.type, type_b, type_e, true);
  append_bytes(mime.subtype, sub_b, sub_e, true);

  // Each pass starts on a ';', because every collect before this point stops either on one or at
  // the end.
  while (!cur.at_end()) {
    cur.advance();  // ';'
    cur.collect_until([](char32_t c) { return !is_http_whitespace(c); });
    auto [name_b, name_e] = cur.collect_until([](char32_t c) { return c == ';' || c == '='; });
    // In "a;b=c" the name "a" meets ';' before any '=' and is skipped.
    if (!cur.at_end()) {
      if (cur.peek() == ';') continue;
      cur.advance();  // '='
    }
    // A name with no '=' before the end, or an '=' as the last code point, ends the parameter
    // list.
    if (cur.at_end()) break;

    std::string value;
    bool value_ok = true;
    if (cur.peek() == '"') {
      value = collect_quoted_value(cur, value_ok);
      cur.collect_until([](char32_t c) { return c == ';'; });
    } else {
      auto [val_b, val_e] = cur.collect_until([](char32_t c) { return c == ';'; });
      val_e = trim_trailing_whitespace(val_b, val_e);
      // An unquoted value that is empty after trimming, as in "a=;", drops the parameter. A quoted
      // empty value, as in a="", is kept.
      if (val_b == val_e) continue;
      value_ok = all_of(val_b, val_e, is_http_quoted_string_token_code_point);
      if (value_ok) append_bytes(value, val_b, val_e, false);
    }

    // These checks come only after the value has been consumed, so a rejected parameter still
    // leaves the cursor at the next ';'.
    if (name_b == name_e || !value_ok || !all_of(name_b, name_e, is_http_token_code_point)) continue;
    std::string name;
    append_bytes(name, name_b, name_e, true);
    if (mime.parameter(name) != nullptr) continue;  // the first occurrence wins
    mime.parameters.emplace_back(std::move(name), std::move(value));
  }
  return mime;
}

// Returns true for an empty string, which is why serialize tests for emptiness separately.
bool is_token_string(std::string_view s) {
  for (char c : s)
    if (!is_http_token_code_point(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool is_http_token_code_point(char32_t c) {
  // The range check has to come before the table lookup, which only has 128 entries.
  return c < 128 && kToken[c];
}

bool is_http_quoted_string_token_code_point(char32_t c) {
  // Accepts tab, space through '~', and U+0080 to U+00FF. Every other control code point, DEL
  // included, is rejected.
  return c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF);
}

bool is_http_whitespace(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::string MimeType::essence() const {
  std::string out;
  out.reserve(type.size() + 1 + subtype.size());
  out.append(type).push_back('/');
  out.append(subtype);
  return out;
}

std::string MimeType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out.push_back(';');
    out.append(name);
    out.push_back('=');
    // For example, a value of a b is written as "a b", and a"b is written as "a\"b".
    if (!value.empty() && is_token_string(value)) {
      out.append(value);
      continue;
    }
    out.push_back('"');
    for (char c : value) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

const std::string* MimeType::parameter(std::string_view name) const {
  for (const auto& [n, v] : parameters)
    if (n == name) return &v;
  return nullptr;
}

std::optional<MimeType> parse(std::string_view input) {
  // Reading through unsigned char turns the bytes 0x80 to 0xFF into code points U+0080 to U+00FF
  // instead of negative values.
  const auto* b = reinterpret_cast<const unsigned char*>(input.data());
  return parse_impl(b, b + input.size());
}

std::optional<MimeType> parse_code_points(std::u32string_view input) {
  return parse_impl(input.data(), input.data() + input.size());
}

}  // namespace wlib::mime
