// Any wanted name: the result is non-empty, holds none of the nine
// forbidden characters (so no separator), does not end with a dot, is not
// "." or "..", and does not begin with white space.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "file_names.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wanted(reinterpret_cast<const char*>(data), size);
  for (std::string_view fallback : {"image.png", "backup.json"}) {
    const std::string name = velloom::sanitize_file_name(wanted, fallback);
    if (name.empty() || name.back() == '.' || name == "." || name == "..") std::abort();
    for (char c : name) {
      if (velloom::is_forbidden_file_name_char(static_cast<unsigned char>(c))) std::abort();
    }
    if (velloom::trim_white_space_start(name) != name) std::abort();
    // The name is its own last component: nothing of it is a prefix.
    if (velloom::windows_file_name(name) != name) std::abort();
  }
  return 0;
}
