// Known folders on Linux: the XDG user directories of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), read
// afresh at every call so that a change made in the desktop's settings is
// followed at once.
//
// Values have the form "$HOME/relative" or "/absolute", in double quotes,
// with a backslash making the next character literal; the last assignment
// of a key wins, as when a shell sources the file. A folder whose entry is
// missing or unusable is the conventional one under the home folder
// ($HOME/Downloads, $HOME/Documents). An entry that names the home folder
// itself is how xdg-user-dirs marks a folder disabled: files of that kind
// then go to the home folder, so the home folder is the answer. The home
// folder is $HOME, or the password database's entry when HOME is unset or
// empty.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "fw/paths.h"
#include "wlib/text/utf8.h"

namespace fw {
namespace {

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && *home) {
    h = home;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
      return std::nullopt;
    h = found->pw_dir;
  }
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

std::string user_dirs_file(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid by the base-directory rules and ignored.
  std::string dir = config && config[0] == '/' ? std::string(config) : home + "/.config";
  return dir + "/user-dirs.dirs";
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The value of `key` in one line, or nullopt when the line does not assign a
// usable value to it.
std::optional<std::string> parse_line(const std::string& line, const std::string& key,
                                      const std::string& home) {
  std::size_t p = 0;
  while (p < line.size() && is_blank(line[p])) ++p;
  if (line.compare(p, key.size(), key) != 0) return std::nullopt;
  p += key.size();
  while (p < line.size() && is_blank(line[p])) ++p;
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  ++p;
  while (p < line.size() && is_blank(line[p])) ++p;
  if (p >= line.size() || line[p] != '"') return std::nullopt;
  ++p;

  std::string value;
  if (line.compare(p, 5, "$HOME") == 0 &&
      (p + 5 == line.size() || line[p + 5] == '/' || line[p + 5] == '"')) {
    value = home;
    p += 5;
  } else if (p >= line.size() || line[p] != '/') {
    return std::nullopt;  // neither "$HOME..." nor an absolute path
  }
  bool closed = false;
  for (; p < line.size(); ++p) {
    char c = line[p];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && p + 1 < line.size()) c = line[++p];
    value.push_back(c);
  }
  if (!closed) return std::nullopt;
  // "$HOME/" names the home folder itself; keep it without a doubled slash.
  if (value == home + "/" && home != "/") value = home;
  if (value.empty()) value = "/";
  return value;
}

std::optional<std::string> user_dir(const std::string& key, const std::string& home) {
  std::optional<std::string> found;
  std::string file = user_dirs_file(home);
  std::ifstream in(file, std::ios::binary);
  if (!in) return found;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto v = parse_line(line, key, home)) found = std::move(v);
  }
  return found;
}

class XdgPathResolver final : public PathResolver {
 public:
  std::optional<std::string> known_folder(KnownFolder folder) const override {
    std::optional<std::string> home = home_folder();
    if (!home) return std::nullopt;
    const char* key = folder == KnownFolder::Downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DOCUMENTS_DIR";
    const char* fallback = folder == KnownFolder::Downloads ? "Downloads" : "Documents";
    std::optional<std::string> dir = user_dir(key, *home);
    if (!dir) dir = (*home == "/" ? std::string() : *home) + "/" + fallback;
    return wlib::text::repair_utf8(*dir);
  }
};

}  // namespace

const PathResolver& system_path_resolver() {
  static const XdgPathResolver resolver;
  return resolver;
}

}  // namespace fw
