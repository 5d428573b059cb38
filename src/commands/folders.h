// The folder commands: the user's choice of a folder in the system's picker,
// the Downloads folder, and the default folder for history backups inside
// the Documents folder. They only name folders; none is created or checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/app.h"

namespace velloom {

inline constexpr std::string_view kPickDirectoryTitle = "选择历史备份目录";
inline constexpr std::string_view kBackupFolderName = "墨屿鹿备份";

// The chosen folder, or nullopt when the dialog was cancelled or failed.
// Returns only when the dialog has closed.
std::optional<std::string> pick_directory();

// The Downloads folder, or the empty text when it cannot be resolved.
std::string get_download_dir(const fw::AppHandle& app);

// The Documents folder followed by "墨屿鹿备份", or the empty text when the
// Documents folder cannot be resolved.
std::string default_backup_dir(const fw::AppHandle& app);

}  // namespace velloom
