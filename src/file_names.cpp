#include "file_names.h"

#include "text.h"
#include "wlib/text/ascii.h"

namespace velloom {

namespace {

inline bool is_any_separator(char c) {
  return c == '\\' || c == '/';
}

// Length of the part up to (not including) the next separator.
std::size_t component_length(std::string_view s, bool verbatim) {
  std::size_t i = 0;
  while (i < s.size() && !(s[i] == '\\' || (!verbatim && s[i] == '/'))) ++i;
  return i;
}

struct Prefix {
  std::size_t length = 0;
  bool verbatim = false;
};

// The prefix at the start of a Windows path, which is no component: a
// verbatim prefix (\\?\ with a drive, UNC\server\share or a name), a device
// prefix (\\.\ and the device name), a network share (\\server\share) or a
// drive (a letter and a colon).
Prefix parse_prefix(std::string_view p) {
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
    std::string_view rest = p.substr(4);
    if (p[2] == '.') return {4 + component_length(rest, false), false};
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
        (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
      std::size_t len = 4 + 4;
      std::string_view after = p.substr(len);
      const std::size_t server = component_length(after, true);
      len += server;
      if (len < p.size()) {
        ++len;  // the backslash between server and share
        len += component_length(p.substr(len), true);
      }
      return {len, true};
    }
    if (rest.size() >= 2 && wlib::text::is_ascii_alpha(rest[0]) && rest[1] == ':') return {6, true};
    return {4 + component_length(rest, true), true};
  }
  if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && !is_any_separator(p[2])) {
    std::size_t len = 2 + component_length(p.substr(2), false);
    if (len < p.size()) {
      ++len;  // the separator between server and share
      len += component_length(p.substr(len), false);
    }
    return {len, false};
  }
  if (p.size() >= 2 && wlib::text::is_ascii_alpha(p[0]) && p[1] == ':') return {2, false};
  return {};
}

}  // namespace

bool is_forbidden_file_name_char(char32_t c) {
  switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::string_view windows_file_name(std::string_view path) {
  const Prefix prefix = parse_prefix(path);
  std::string_view rest = path.substr(prefix.length);
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t len = component_length(rest, prefix.verbatim);
    const std::string_view component = rest.substr(0, len);
    if (!component.empty() && component != ".") last = component;
    rest = rest.substr(len < rest.size() ? len + 1 : len);
  }
  if (last == "..") return {};
  return last;
}

std::string sanitize_file_name(std::string_view wanted, std::string_view default_name) {
  const std::string_view file_name = windows_file_name(wanted);
  if (file_name.empty()) return std::string(default_name);

  std::string replaced(file_name);
  for (char& c : replaced) {
    if (is_forbidden_file_name_char(static_cast<unsigned char>(c))) c = '_';
  }
  std::string_view name = trim_white_space(replaced);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::string(default_name);
  return std::string(name);
}

}  // namespace velloom
