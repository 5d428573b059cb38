// The basic URL parser's state machine. It walks the input byte by byte:
// every byte at or above 0x80 belongs to a non-ASCII code point, which the
// states only ever copy or percent-encode, so byte steps give the same
// result as code point steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "encoding.h"
#include "host.h"
#include "wlib/url/url.h"

namespace wlib::url {
namespace detail {
namespace {

// Returned by `at` past the end; it differs from every byte value 0..255.
constexpr int kEof = -1;

// One value per state of the basic URL parser; run() starts at SchemeStart.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Every byte from 0x00 to 0x20; these are stripped from both ends of the input.
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Two code points: an ASCII letter followed by ':' or (when not normalized) '|'.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// Two characters followed by the end or by '/', '\\', '?' or '#': "C:/x" and "c|" qualify, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Segments are matched after percent-encoding, which leaves '%' untouched, so "%2E" still counts
// as a dot.
bool is_single_dot(std::string_view s) {
  return s == "." || wlib::text::equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || wlib::text::equals_ignoring_ascii_case(s, ".%2e") ||
         wlib::text::equals_ignoring_ascii_case(s, "%2e.") ||
         wlib::text::equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Ill-formed UTF-8 becomes U+FFFD; leading and trailing C0 controls and
    // spaces are stripped; tabs and newlines are removed everywhere.
    std::string sanitized;
    // `sanitized` owns the repaired bytes that `input` views until they are copied into input_
    // below.
    if (!is_valid_utf8(input)) {
      sanitized = repair_utf8(input);
      input = sanitized;
    }
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    input_.reserve(input.size());
    // Copies the runs between tabs and newlines, dropping each separator.
    while (!input.empty()) {
      std::size_t run = 0;
      while (run < input.size() && !is_tab_or_newline(input[run])) ++run;
      input_.append(input.data(), run);
      // Skips the tab or newline that ended the run, if there is one.
      input.remove_prefix(run < input.size() ? run + 1 : run);
    }
  }

  std::optional<Url> run();

 private:
  // Returns the byte as 0..255, never negative, so it cannot collide with kEof.
  int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
  std::string_view remaining_from(std::size_t i) const {
    return i < input_.size() ? std::string_view(input_).substr(i) : std::string_view();
  }

  void set_host(ParsedHost h) {
    url_.host_type_ = h.type;
    url_.host_ = std::move(h.serialized);
  }
  void set_empty_host() {
    url_.host_type_ = HostType::Empty;
    url_.host_.clear();
  }
  // Only called when base_ is non-null; each caller either checks it or reaches its state only
  // with a base.
  void copy_host_from_base() {
    url_.host_type_ = base_->host_type_;
    url_.host_ = base_->host_;
  }
  // Keeps special_ in step with the scheme.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    url_.special_ = is_special_scheme(url_.scheme_);
  }

  void shorten_path() {
    auto& path = url_.path_;
    // A lone normalized drive letter such as "C:" in a file URL is never removed, so ".." cannot
    // climb above the drive.
    if (url_.scheme_ == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }

  // Backslash separates segments only in special schemes.
  bool ends_path_segment(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\');
  }

  // The cleaned input; every index p refers to it.
  std::string input_;
  const Url* base_;
  // The record being built, returned by run().
  Url url_;
};

std::optional<Url> Parser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  // Set once an '@' ends a userinfo part; a later '@' is kept as "%40".
  bool at_sign_seen = false;
  // Inside "[...]", ':' belongs to an IPv6 address, not a port.
  bool inside_brackets = false;
  // Set by the first ':' in userinfo; later bytes go to the password.
  bool password_token_seen = false;
  const std::size_t n = input_.size();

  // `p` may step one before the start ("decrease pointer" at position 0),
  // hence the signed index.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < 0 ? kEof : at(static_cast<std::size_t>(p));
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          // Scheme letters are lower-cased as they are read.
          buffer += to_ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // p becomes -1, so the next step rereads byte 0 in NoScheme.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Skips the '/' that was just checked.
            ++p;
          } else {
            // Anything else after a non-special scheme, as in "mailto:x", is an opaque path.
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // With no valid scheme, the whole input is reread from byte 0 as relative.
          p = -1;
        }
        break;

      case State::NoScheme:
        // Relative input needs a base, and an opaque-path base accepts only a fragment.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.opaque_path_text_ = base_->opaque_path_text_;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // Two slashes start a new authority; anything else resolves against the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme_);
        // A slash starts a new path or authority; anything else keeps the base's authority and
        // path.
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_host_from_base();
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // A query or fragment alone replaces only those parts; other input drops the base's last
          // segment before its path is appended. At the end of input the result is the base
          // without its fragment.
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // A second slash, or a backslash for special schemes, starts an authority; otherwise the
        // base's authority is kept and only the path is new.
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_host_from_base();
          url_.port_ = base_->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Both branches go to the slash-ignoring state; they differ only in how many bytes are
        // consumed.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Any number of '/' and '\\' are skipped before the authority.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Example: "a@b@h" ends with username "a%40b": the second part arrives as "%40b", and
          // Userinfo encoding leaves '%' as is.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits username from password; any later ':' is percent-encoded.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_,
                           static_cast<unsigned char>(b), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_path_segment(c)) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds to one before the text after the last '@' so the Host state reads it again;
          // the buffer holds bytes, so its size is exactly that distance.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Copies the run up to the next '@' or segment end in one step, leaving p on its last
          // byte.
          std::size_t end = static_cast<std::size_t>(p);
          while (end < n && input_[end] != '@' && !ends_path_segment(static_cast<unsigned char>(input_[end])))
            ++end;
          buffer.append(input_, p, end - p);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return std::nullopt;
          set_host(std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (ends_path_segment(c)) {
          // The segment-ending byte is read again by PathStart.
          --p;
          // Special schemes need a host; for others an empty buffer gives an empty host.
          if (url_.special_ && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return std::nullopt;
          set_host(std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else if (c == '[' || c == ']' || c == ':') {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        } else {
          std::size_t end = static_cast<std::size_t>(p);
          while (end < n && input_[end] != '[' && input_[end] != ']' && input_[end] != ':' &&
                 !ends_path_segment(static_cast<unsigned char>(input_[end]))) {
            ++end;
          }
          buffer.append(input_, p, end - p);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_path_segment(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checking after each digit keeps the value far from uint32 overflow; "65536" fails.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url_.scheme_);
            if (def && *def == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte, as in "h:8a", fails.
          return std::nullopt;
        }
        break;

      case State::File:
        set_scheme("file");
        // File URLs start with an empty host, which is replaced below if one is found.
        set_empty_host();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          copy_host_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A drive letter at the start replaces the base's whole path instead of its last
            // segment.
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          // With no file base, the input is a path of its own.
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          // After a single slash the host comes from a file base, and so does the base's
          // drive-letter segment when the input starts with none.
          if (base_ != nullptr && base_->scheme_ == "file") {
            copy_host_from_base();
            if (!starts_with_windows_drive_letter(remaining_from(p)) && !base_->path_.empty() &&
                is_windows_drive_letter(base_->path_[0], true)) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer, false)) {
            // The buffer is kept: it becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            set_empty_host();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->type == HostType::Domain && host->serialized == "localhost") {
              set_empty_host();
            } else {
              set_host(std::move(*host));
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // Special schemes always enter Path, consuming one leading '/' or '\\'.
        if (url_.special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          // A leading '/' is consumed; other bytes are reread as the start of a segment.
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (ends_path_segment(c)) {
          const bool slash = c == '/' || (url_.special_ && c == '\\');
          // Example: "/a/b/.." ends as "/a/": ".." drops "b" and, with no slash after it, adds an
          // empty last segment.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            // A "." ending the path leaves a trailing empty segment, so "/a/." becomes "/a/".
            if (!slash) url_.path_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer, false)) {
              // Normalizes "C|" to "C:" in the first segment of a file path.
              buffer[1] = ':';
            }
            url_.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          // At the end of input or after '/', the state stays Path for the next segment.
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // The whole run up to the segment's end at once.
          std::size_t end = static_cast<std::size_t>(p);
          while (end < n && !ends_path_segment(static_cast<unsigned char>(input_[end]))) ++end;
          append_encoded_run(buffer, std::string_view(input_).substr(p, end - p), EncodeSet::Path);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?' || c == '#') {
          // Spaces that would end the path before a query or fragment are
          // dropped, so that the serialization parses back to the same path.
          auto& text = url_.opaque_path_text_;
          while (!text.empty() && text.back() == ' ') text.pop_back();
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else {
            url_.fragment_.emplace();
            state = State::Fragment;
          }
        } else if (c != kEof) {
          // Copies up to the next '?' or '#' at once, escaping only C0 controls and non-ASCII
          // bytes.
          const std::size_t end = std::min(input_.find_first_of("?#", p), n);
          append_encoded_run(url_.opaque_path_text_, std::string_view(input_).substr(p, end - p),
                             EncodeSet::C0Control);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // Copies the whole query up to '#' at once; special schemes also escape '\''.
          const std::size_t end = std::min(input_.find('#', p), n);
          append_encoded_run(*url_.query_, std::string_view(input_).substr(p, end - p),
                             url_.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          // A fragment runs to the end of input, so all of it is copied at once.
          append_encoded_run(*url_.fragment_, std::string_view(input_).substr(p), EncodeSet::Fragment);
          p = static_cast<std::ptrdiff_t>(n) - 1;
        }
        break;
    }
    // The loop ends once the end of input has been handled at p == n; a state that stepped back
    // keeps it going.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  // Every failure returns nullopt earlier, so reaching here yields the built URL.
  return std::move(url_);
}

}  // namespace detail

std::optional<Url> parse(std::string_view input, const Url* base) {
  // A default-constructed Url has no scheme and is no URL to resolve against.
  if (base != nullptr && base->scheme().empty()) base = nullptr;
  return detail::Parser(input, base).run();
}

}  // namespace wlib::url
