// Known folders on Windows: SHGetKnownFolderPath for the current user, with
// no flags and no access token, asked afresh at every call so that a folder
// the user has moved or redirected is followed at once.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "fw/paths.h"
#include "fw/system_windows.h"

namespace fw {
namespace {

class KnownFolderResolver final : public PathResolver {
 public:
  std::optional<std::string> known_folder(KnownFolder folder) const override {
    const KNOWNFOLDERID& id = folder == KnownFolder::Downloads ? FOLDERID_Downloads : FOLDERID_Documents;
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::string> result;
    if (SUCCEEDED(hr) && path) result = win::to_utf8(path);
    // The buffer is the caller's to free, also when the call failed.
    CoTaskMemFree(path);
    return result;
  }
};

}  // namespace

const PathResolver& system_path_resolver() {
  static const KnownFolderResolver resolver;
  return resolver;
}

}  // namespace fw
