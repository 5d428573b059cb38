// Builds zip archives with libzip for the tests.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace updater_test {

// Entries (name, content) in order; a name ending in "/" is a folder.
inline std::string make_zip(const fs::path& dir,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  static int n = 0;
  fs::path file = dir / ("archive-" + std::to_string(++n) + ".zip");
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return {};
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    char* copy = static_cast<char*>(malloc(content.size() + 1));
    memcpy(copy, content.data(), content.size());
    zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  return read_file(file);
}

}  // namespace updater_test
