// save_backup_file: writes one backup file into the backup folder, replacing
// an earlier file of that name only once the new content is complete in a
// temporary file "." + name + ".tmp" beside it.
#pragma once

#include <string>
#include <string_view>

#include "commands/save_request.h"
#include "fw/result.h"

namespace velloom {

fw::Result<std::string> save_backup_file(const SaveFileRequest& request);

// The error text of a failed removal of the earlier backup.
std::string replace_backup_error(std::string_view system_error_text);

// The temporary name that the content is written to first.
std::string backup_temp_name(std::string_view file_name);

}  // namespace velloom
