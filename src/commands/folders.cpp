/*
 * Implements the folder commands on top of the app's path resolver and the platform folder picker,
 * returning the empty text when a folder cannot be resolved.
 */
#include "commands/folders.h"

#include "path_join.h"
#include "platform/folder_picker.h"

namespace velloom {

std::optional<std::string> pick_directory() {
  return platform::pick_folder(std::string(kPickDirectoryTitle));
}

std::string get_download_dir(const fw::AppHandle& app) {
  return app.path().known_folder(fw::KnownFolder::Downloads).value_or(std::string());
}

std::string default_backup_dir(const fw::AppHandle& app) {
  std::optional<std::string> documents = app.path().known_folder(fw::KnownFolder::Documents);
  // An empty Documents path counts as missing, so the folder name is never returned on its own as
  // a relative path.
  if (!documents || documents->empty()) return std::string();
  return append_native_path_component(std::move(*documents), kBackupFolderName);
}

}  // namespace velloom
