/*
 * Builds the command that starts a downloaded installer. A program installer gets its own
 * switches, and a Windows Installer package is run through msiexec.exe; for a restart, the running
 * program's arguments are passed on, each quoted by the rules below.
 */
#include "fw/updater/installer.h"

namespace fw::updater {

std::string quote_windows_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// A value with a space, tab or quote is wrapped in quotes, with its own quotes doubled: a "b"
// gives NAME="a ""b""".
std::string msi_property(const std::string& name, const std::string& value) {
  if (value.find_first_of(" \t\"") == std::string::npos) return name + "=" + value;
  std::string out = name + "=\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string joined_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += quote_windows_argument(a);
  }
  return out;
}

}  // namespace

InstallerCommand installer_command(InstallerKind kind, const std::string& installer_path, bool restart,
                                   const std::vector<std::string>& app_args,
                                   const std::optional<std::string>& windows_folder) {
  InstallerCommand cmd;
  if (kind == InstallerKind::Program) {
    cmd.file = installer_path;
    cmd.parameters = "/P /UPDATE";
    if (restart) {
      cmd.parameters += " /R /ARGS";
      if (!app_args.empty()) cmd.parameters += " " + joined_args(app_args);
    }
    return cmd;
  }
  if (windows_folder && !windows_folder->empty()) {
    std::string dir = *windows_folder;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    cmd.file = dir + "\\System32\\msiexec.exe";
  } else {
    cmd.file = "msiexec.exe";
  }
  cmd.parameters = "/i " + quote_windows_argument(installer_path) + " /passive /promptrestart";
  // The arguments are quoted twice: once as arguments by joined_args, then as one property value
  // by msi_property.
  if (restart)
    cmd.parameters += " AUTOLAUNCHAPP=True " + msi_property("LAUNCHAPPARGS", joined_args(app_args));
  return cmd;
}

}  // namespace fw::updater
