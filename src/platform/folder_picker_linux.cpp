// GTK's native file chooser in folder mode (the desktop portal where one
// serves, else GTK's own dialog), run modally on the calling main thread.
#include <gtk/gtk.h>

#include "platform/folder_picker.h"

namespace velloom::platform {
namespace {

// GLib's file names are bytes; the page gets text, with every invalid UTF-8
// sequence replaced by U+FFFD.
std::string to_text(const char* bytes) {
  gchar* valid = g_utf8_make_valid(bytes, -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

std::optional<std::string> show_folder_dialog(const std::string& title) {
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
