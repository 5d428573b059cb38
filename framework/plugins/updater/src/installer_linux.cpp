// Linux: update packages are Windows installers, which this system cannot
// start; the start fails with the system's "exec format" error.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fw/updater/installer.h"

namespace fw::updater {
namespace {

std::string os_error_text(int code) {
  char buf[256];
  const char* msg = strerror_r(code, buf, sizeof buf);  // GNU variant
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

class LinuxInstallerStarter : public InstallerStarter {
 public:
  Status start(const InstallerCommand& /*command*/) override { return make_error(os_error_text(ENOEXEC)); }
};

}  // namespace

std::unique_ptr<InstallerStarter> system_installer_starter() {
  return std::make_unique<LinuxInstallerStarter>();
}

std::vector<std::string> current_process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nul = all.find('\0', start);
    if (nul == std::string::npos) nul = all.size();
    args.emplace_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

std::optional<std::string> windows_folder() {
  return std::nullopt;
}

}  // namespace fw::updater
