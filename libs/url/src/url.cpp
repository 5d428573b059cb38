/*
 * Rebuilds the text forms of a parsed URL from its stored parts: scheme, credentials, host and
 * host kind, port, path segments or opaque path, query and fragment. A fixed table of special
 * schemes answers whether a scheme is special and what its default port is. href joins the parts
 * in a fixed order and uses pathname for the path. origin builds a scheme-host-port origin, and
 * for a blob URL it first re-parses the path.
 */
#include "wlib/url/url.h"

#include <array>

namespace wlib::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

// "file" is special but has no default port, so default_port returns nullopt for it just as for an
// unknown scheme; use is_special_scheme to tell the two apart.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

std::string Url::pathname() const {
  // An opaque path is stored as one text and returned unchanged; otherwise each segment gets a
  // leading slash, so {"a","b"} gives "/a/b" and an empty list gives "".
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An absent query and an empty query both give "", whereas href still writes "?" for a present
  // empty query; hash below behaves the same way.
  if (!query_ || query_->empty()) return std::string();
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return '#' + *fragment_;
}

std::string Url::host_with_port() const {
  if (host_type_ == HostType::None) return std::string();
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::href() const {
  std::string out;
  // The 32 extra bytes are room for separators, port digits and path; this is only an estimate,
  // and appends grow the string past it.
  out.reserve(scheme_.size() + host_.size() + username_.size() + password_.size() + 32 +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (host_type_ != HostType::None) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      // The colon appears only with a non-empty password, so user "u" with no password gives "u@".
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps a path that starts with "//" from reading back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // "file" is not listed here, so file URLs fall through to "null".
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    return scheme_ + "://" + host_with_port();
  }
  return "null";
}

}  // namespace wlib::url
