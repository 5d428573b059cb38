// The framework's path facility: the user's known folders, asked from the
// system afresh at every call. Linux reads the XDG user directories; Windows
// asks SHGetKnownFolderPath.
#pragma once

#include <optional>
#include <string>

namespace fw {

enum class KnownFolder { Downloads, Documents };

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The folder as UTF-8 text (invalid sequences replaced by U+FFFD), or
  // nullopt when it cannot be resolved.
  virtual std::optional<std::string> known_folder(KnownFolder folder) const = 0;
};

// The platform's resolver (XDG on Linux, known folders on Windows).
const PathResolver& system_path_resolver();

}  // namespace fw
