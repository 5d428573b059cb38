// A recording desktop handler for link schemes: tests that open links through
// the desktop's default handler read back what was launched.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velloom::test {

// Writes a desktop entry whose program records each launch into a file of its
// own in `out_dir` (the number of arguments, then each argument, one a line),
// and makes it the default handler of `schemes` ("https", "mailto", ...):
// the entry goes to data_home/applications, the choice to
// config_home/mimeapps.list. The caller points XDG_DATA_HOME and
// XDG_CONFIG_HOME at those folders before GIO first reads them.
class LinkRecorder {
 public:
  LinkRecorder(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
               const std::filesystem::path& out_dir, const std::vector<std::string>& schemes);

  // Every finished record, in no set order.
  std::vector<std::vector<std::string>> records() const;
  // Waits up to `limit` for a finished record, removes it and returns its
  // lines; nullopt when none came.
  std::optional<std::vector<std::string>> next_record(std::chrono::milliseconds limit);

 private:
  std::filesystem::path out_dir_;
};

}  // namespace velloom::test
