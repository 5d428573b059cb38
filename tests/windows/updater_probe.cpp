// The updater's last step as a program of its own: the installer command for
// an installer program with a restart, the program's own arguments after
// "/ARGS", the system's start, and the exit with 0 once the installer has
// started. The installer is named by VELLOOM_TEST_INSTALLER. When the start
// fails, the error goes to standard error and the program goes on: it says
// so on standard output and ends with 3.
#include <cstdio>
#include <cstdlib>

#include "fw/updater/installer.h"
#include "test_support.h"

int main() {
  const std::string installer = velloom::wintest::env("VELLOOM_TEST_INSTALLER");
  const fw::updater::InstallerCommand command =
      fw::updater::installer_command(fw::updater::InstallerKind::Program, installer, true,
                                     fw::updater::current_process_args(), fw::updater::windows_folder());
  const fw::Status started = fw::updater::system_installer_starter()->start(command);
  if (started.ok()) std::exit(0);
  std::fprintf(stderr, "%s\n", started.error().c_str());
  std::printf("still running\n");
  std::fflush(nullptr);
  return 3;
}
