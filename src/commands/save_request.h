// The arguments of save_image_to and save_backup_file.
#pragma once

#include <string>

namespace velloom {

struct SaveFileRequest {
  std::string dir;          // target folder; white space at both ends is ignored
  std::string name;         // wanted file name, made safe before use
  std::string data_base64;  // the file's bytes as base64 text
};

}  // namespace velloom
