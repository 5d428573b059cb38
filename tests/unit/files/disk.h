// Real temporary folders for the saving tests, and a look at what is on disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "fw/paths.h"

namespace velloom::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
// It is world-readable so that a test running as another user can reach it.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "velloom-files-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything under root: relative path -> file content, "<dir>" for a
// folder, "-> target" for a symbolic link.
using Disk = std::map<std::string, std::string>;

inline Disk disk(const std::string& root) {
  Disk out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink(ec)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory(ec)) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path().string());
    }
  }
  return out;
}

// A path facility whose Downloads folder the test sets (nullopt: unresolved).
class TestPaths : public fw::PathResolver {
 public:
  std::optional<std::string> downloads;
  mutable int asked = 0;
  std::optional<std::string> known_folder(fw::KnownFolder folder) const override {
    ++asked;
    if (folder == fw::KnownFolder::Downloads) return downloads;
    return std::nullopt;
  }
};

}  // namespace velloom::testing
