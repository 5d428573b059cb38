// GTK's native file chooser in folder mode (the desktop portal where one
// serves, else GTK's own dialog), run modally on the calling main thread.
#include <gtk/gtk.h>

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

// GLib's file names are bytes; the page gets text, with every invalid UTF-8
// sequence replaced by U+FFFD.
std::string to_text(const char* bytes) {
  gchar* valid = g_utf8_make_valid(bytes, -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

void set_folder_picker_hook_for_testing(FolderPickerHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

std::optional<std::string> pick_folder(const std::string& title) {
  {
    FolderPickerHook hook;
    {
      std::lock_guard lock(hook_mutex());
      hook = hook_slot();
    }
    if (hook) return hook(title);
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!dialog) return std::nullopt;
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (name) {
      chosen = to_text(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace velloom::platform
