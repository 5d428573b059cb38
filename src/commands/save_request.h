// The arguments of save_image_to and save_backup_file.
#pragma once

#include <string>

#include "fw/args.h"

namespace velloom {

struct SaveFileRequest {
  std::string dir;          // target folder; white space at both ends is ignored
  std::string name;         // wanted file name, made safe before use
  std::string data_base64;  // the file's bytes as base64 text
};

// The members that the command table's keys fill.
inline constexpr fw::args::Field<SaveFileRequest> kSaveFileRequestFields[] = {
    fw::args::field<&SaveFileRequest::dir>("dir"),
    fw::args::field<&SaveFileRequest::name>("name"),
    fw::args::field<&SaveFileRequest::data_base64>("dataBase64"),
};

}  // namespace velloom
