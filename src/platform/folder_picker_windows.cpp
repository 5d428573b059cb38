// The common item dialog in folder-picking mode, shown modally with no owner
// window on the calling thread, inside a single-threaded COM apartment that
// is set up and torn down around it.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include "fw/system_windows.h"
#include "platform/folder_picker.h"

namespace velloom::platform {
namespace {

// Releases a COM interface pointer at the end of a scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::optional<std::string> show_dialog(const std::string& title) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.out()))) ||
      !dialog)
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) return std::nullopt;
  const std::wstring wide_title = fw::win::to_wide(title);
  if (FAILED(dialog->SetTitle(wide_title.c_str()))) return std::nullopt;
  // Cancel comes back as HRESULT_FROM_WIN32(ERROR_CANCELLED), 0x800704C7;
  // every failure to show means "no folder" as well.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;
  ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out())) || !item) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    CoTaskMemFree(path);
    return std::nullopt;
  }
  std::string chosen = fw::win::to_utf8(path);
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

std::optional<std::string> show_folder_dialog(const std::string& title) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<std::string> chosen = show_dialog(title);
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}

}  // namespace velloom::platform
