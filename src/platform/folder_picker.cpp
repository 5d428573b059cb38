// The folder picker: the test hook when one is set, else the OS's dialog.
#include <mutex>

#include "platform/folder_picker.h"

namespace velloom::platform {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

FolderPickerHook& hook_slot() {
  static FolderPickerHook hook;
  return hook;
}

}  // namespace

void set_folder_picker_hook_for_testing(FolderPickerHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

std::optional<std::string> pick_folder(const std::string& title) {
  FolderPickerHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) return hook(title);
  return show_folder_dialog(title);
}

}  // namespace velloom::platform
