// The system's native folder-picker dialog, shown on the calling (main)
// thread until the user closes it. nullopt for cancel or any failure.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velloom::platform {

std::optional<std::string> pick_folder(const std::string& title);

// Tests replace the dialog (which nobody can click there) with this hook;
// production code never sets it.
using FolderPickerHook = std::function<std::optional<std::string>(const std::string& title)>;
void set_folder_picker_hook_for_testing(FolderPickerHook hook);

// The OS's dialog itself, behind pick_folder (one file per OS).
std::optional<std::string> show_folder_dialog(const std::string& title);

}  // namespace velloom::platform
