// Update packages: the kind by the first bytes, and the installer file made
// from a verified package (written into a fresh temporary folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "fw/result.h"

namespace fw::updater {

enum class PackageKind { Program, WindowsInstaller, Zip, Unknown };

// "MZ" an installer program, D0 CF 11 E0 A1 B1 1A E1 a Windows Installer
// package, "PK\3\4" or "PK\5\6" a zip archive.
PackageKind detect_package_kind(std::span<const std::uint8_t> bytes);

enum class InstallerKind { Program, WindowsInstaller };

struct PreparedInstaller {
  InstallerKind kind = InstallerKind::Program;
  std::filesystem::path path;    // the installer file
  std::filesystem::path folder;  // the temporary folder holding it
};

// The first entry of a zip archive (in the archive's order) whose name has
// the extension "exe" or "msi" (any letter case), as "name" and its kind.
// Fails for archives that cannot be read, hold an unsafe entry name (an
// absolute path, a ".." segment, a drive letter) or no such entry.
struct ZipInstallerEntry {
  std::string name;
  InstallerKind kind = InstallerKind::Program;
};
Result<ZipInstallerEntry> find_zip_installer(std::span<const std::uint8_t> archive);

// Writes the installer of a verified package under a new folder inside
// temp_root: the package itself as "installer.exe" or "installer.msi", or
// the unpacked archive. Nothing is written when the kind is unknown or the
// archive holds no installer; a failure while writing removes the folder.
Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> package,
                                            const std::filesystem::path& temp_root);

}  // namespace fw::updater
