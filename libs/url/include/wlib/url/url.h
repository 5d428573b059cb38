// WHATWG URL Standard parsing and serialization.
//
// `parse` runs the basic URL parser (optionally against a base URL) and
// returns the parsed record, whose getters follow the URL API's getters.
// Input is UTF-8; ill-formed sequences are read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wlib::url {

enum class HostType { None, Domain, IPv4, IPv6, Opaque, Empty };

namespace detail {
class Parser;
}

class Url {
 public:
  const std::string& scheme() const { return scheme_; }  // lower-case, without ':'
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  HostType host_type() const { return host_type_; }
  // Serialized host: "example.com", "1.2.3.4", "[::1]"; empty when there is none.
  std::string host() const { return host_; }
  // nullopt when the port is absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }

  // The URL API's getters.
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const { return scheme_ + ':'; }
  std::string hostname() const { return host_; }
  std::string host_with_port() const;  // the API's "host": host and ":port" when there is a port
  bool special() const { return special_; }

  // The record's raw parts.
  bool has_opaque_path() const { return opaque_path_; }
  // Path segments of a hierarchical path (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class detail::Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostType host_type_ = HostType::None;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool special_ = false;
  bool opaque_path_ = false;
  std::string opaque_path_text_;   // the path when it is opaque
  std::vector<std::string> path_;  // the segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` against `base` (which may be null, and counts as null when it
// is a default-constructed Url). nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The URL Standard's "domain to ASCII": UTS #46 processing with the Standard's
// options. nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Percent-encode sets of the URL Standard.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

// UTF-8 percent-encodes every byte of `input` that is in `set` (bytes at or
// above 0x80 are always encoded).
std::string percent_encode(std::string_view input, EncodeSet set);

// Decodes "%XX" sequences with two hex digits; other bytes are kept.
std::string percent_decode(std::string_view input);

// Default port of a special scheme, nullopt for others (and for "file").
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace wlib::url
