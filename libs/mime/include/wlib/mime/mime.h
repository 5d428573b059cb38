#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wlib::mime {

// A parsed MIME type. Every string holds one byte per code point: parsing only
// accepts code points up to U+00FF, so a byte is enough (Latin-1 / isomorphic form).
struct MimeType {
  std::string type, subtype;                                    // lower-case
  std::vector<std::pair<std::string, std::string>> parameters;  // in order, names lower-case

  // "type/subtype".
  std::string essence() const;
  // The serialized form: essence, then ";name=value" per parameter, the value
  // quoted (with '"' and '\' escaped) when it is empty or not a token.
  std::string serialize() const;
  // The value of the parameter `name` (give it lower-case), or nullptr.
  const std::string* parameter(std::string_view name) const;
};

// Parses a MIME type from bytes such as an HTTP header value. Each byte is one
// code point (isomorphic decoding), as HTTP header values are treated.
std::optional<MimeType> parse(std::string_view input);

// Parses a MIME type given as Unicode code points. Code points above U+00FF are
// neither token nor quoted-string code points, so they only ever fail a type or
// subtype, or cause a parameter to be skipped.
std::optional<MimeType> parse_code_points(std::u32string_view input);

// Character classes of the parser, exposed for callers that validate header text.
bool is_http_token_code_point(char32_t c);
bool is_http_quoted_string_token_code_point(char32_t c);
bool is_http_whitespace(char32_t c);

}  // namespace wlib::mime
