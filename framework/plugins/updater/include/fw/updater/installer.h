// Starting an installer: the command line (a pure function of the installer,
// the restart wish, the program's own arguments and the Windows folder) and
// the start itself behind a small interface, one implementation per system.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/result.h"
#include "fw/updater/package.h"

namespace fw::updater {

// What the system is asked to start: the file and its parameters as one
// text, as a shell "open" action takes them.
struct InstallerCommand {
  std::string file;
  std::string parameters;
  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// One argument quoted by the Windows command-line rules (as the C runtime
// and CommandLineToArgvW split them): unchanged when it is non-empty and has
// no blank, tab or double quote; otherwise enclosed in double quotes, with
// each double quote and the backslashes before it (or before the closing
// quote) escaped by backslashes.
std::string quote_windows_argument(const std::string& arg);

// An msiexec property assignment NAME=VALUE: the value in double quotes,
// inner double quotes doubled, when it is empty-free text with a blank, tab
// or double quote; as it is otherwise.
std::string msi_property(const std::string& name, const std::string& value);

// An installer program: file = the installer, parameters "/P /UPDATE", then
// for a restart "/R /ARGS" and the program's arguments, each quoted.
// A Windows Installer package: file = "<windows folder>\System32\msiexec.exe"
// (plain "msiexec.exe" when the folder is unknown), parameters "/i", the
// quoted package path, "/passive", "/promptrestart", then for a restart
// "AUTOLAUNCHAPP=True" and the property LAUNCHAPPARGS holding the program's
// arguments (each quoted, joined by blanks). Parts are joined by single blanks.
InstallerCommand installer_command(InstallerKind kind, const std::string& installer_path, bool restart,
                                   const std::vector<std::string>& app_args,
                                   const std::optional<std::string>& windows_folder);

class InstallerStarter {
 public:
  virtual ~InstallerStarter() = default;
  // Asks the system to start the installer; returns once the system has
  // said whether it started. The error is the system's text for its code.
  virtual Status start(const InstallerCommand& command) = 0;
};

// The system's installer start (ShellExecute "open" on Windows; on other
// systems there is no Windows installer to start and it fails).
std::unique_ptr<InstallerStarter> system_installer_starter();

// The running program's command-line arguments, without the program name.
std::vector<std::string> current_process_args();

// The Windows folder, or nullopt when it is not set (always on other systems).
std::optional<std::string> windows_folder();

}  // namespace fw::updater
