#include "commands/save_backup.h"

#include "base64.h"
#include "file_names.h"
#include "path_join.h"
#include "platform/fs.h"
#include "text.h"

namespace velloom {

std::string replace_backup_error(std::string_view system_error_text) {
  return "替换旧备份失败: " + std::string(system_error_text);
}

std::string backup_temp_name(std::string_view file_name) {
  return "." + std::string(file_name) + ".tmp";
}

fw::Result<std::string> save_backup_file(const SaveFileRequest& request) {
  const std::string folder(trim_white_space(request.dir));
  if (folder.empty()) return fw::make_error("备份目录为空");
  if (fw::Status made = platform::create_dir_all(folder); !made) {
    return fw::make_error("创建目录失败: " + made.error());
  }
  const std::string file_name = sanitize_file_name(request.name, "backup.json");
  const std::vector<std::uint8_t> bytes = base64_decode(request.data_base64);
  std::string target = join_native_path(folder, file_name);
  const std::string temp = join_native_path(folder, backup_temp_name(file_name));

  // The earlier backup stays untouched until the new content is complete and
  // on the disk: it is removed next, so a power cut must not find the new
  // content still in the system's cache.
  if (fw::Status written = platform::write_whole_file(temp, bytes, platform::WriteMode::Flushed); !written) {
    return fw::make_error("写入备份失败: " + written.error());
  }
  if (platform::entry_exists(target)) {
    if (fw::Status removed = platform::remove_file(target); !removed) {
      return fw::make_error(replace_backup_error(removed.error()));
    }
  }
  if (fw::Status renamed = platform::rename_file(temp, target); !renamed) {
    return fw::make_error("保存备份失败: " + renamed.error());
  }
  return target;
}

}  // namespace velloom
