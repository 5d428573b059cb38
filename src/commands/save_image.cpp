/*
 * Writes one base64-decoded file into a folder without replacing anything already there.
 * save_image_to takes the trimmed requested folder, or the app's Downloads folder when that is
 * empty, creates it, sanitizes the name and then asks unique_file_path for a path.
 * unique_file_path tries the plain name first, then the numbered variants that numbered_name_parts
 * and numbered_name build. all_names_taken_error uses the same two helpers to quote the first and
 * last variant in its message.
 */
#include "commands/save_image.h"

#include "base64.h"
#include "file_names.h"
#include "path_join.h"
#include "platform/fs.h"
#include "text.h"

namespace velloom {

NameParts numbered_name_parts(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A dot at index 0 counts as no dot, so ".hidden" stays whole as the stem and its variants are
  // ".hidden_2.png", ".hidden_3.png" and so on.
  if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), "png"};
  return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1))};
}

std::string numbered_name(const NameParts& parts, int n) {
  return parts.stem + "_" + std::to_string(n) + "." + parts.extension;
}

std::string all_names_taken_error(std::string_view file_name) {
  const NameParts parts = numbered_name_parts(file_name);
  return "写入文件失败: " + std::string(file_name) + " 及 " + numbered_name(parts, 2) + " 至 " +
         numbered_name(parts, kMaxNumberedName) + " 均已存在，未覆盖任何文件";
}

std::optional<std::string> unique_file_path(std::string_view folder, std::string_view file_name) {
  std::string path = join_native_path(folder, file_name);
  if (!platform::entry_exists(path)) return path;
  const NameParts parts = numbered_name_parts(file_name);
  // Numbering starts at 2: when "cat.jpg" is taken the next tries are "cat_2.jpg", "cat_3.jpg", up
  // to "cat_9999.jpg".
  for (int n = 2; n <= kMaxNumberedName; ++n) {
    path = join_native_path(folder, numbered_name(parts, n));
    if (!platform::entry_exists(path)) return path;
  }
  return std::nullopt;
}

fw::Result<std::string> save_image_to(const fw::AppHandle& app, const SaveFileRequest& request) {
  std::string folder(trim_white_space(request.dir));
  if (folder.empty()) {
    // Asked afresh at every call, so a moved Downloads folder is followed.
    std::optional<std::string> downloads = app.path().known_folder(fw::KnownFolder::Downloads);
    // A Downloads lookup that yields an empty string is refused like a failed lookup, so an empty
    // path never reaches create_dir_all.
    if (!downloads || downloads->empty()) return fw::make_error("取系统下载目录失败: unknown path");
    folder = std::move(*downloads);
  }
  if (fw::Status made = platform::create_dir_all(folder); !made) {
    return fw::make_error("创建目录失败: " + made.error());
  }
  const std::string file_name = sanitize_file_name(request.name, "image.png");
  const std::vector<std::uint8_t> bytes = base64_decode(request.data_base64);
  std::optional<std::string> path = unique_file_path(folder, file_name);
  if (!path) return fw::make_error(all_names_taken_error(file_name));
  if (fw::Status written = platform::write_whole_file(*path, bytes); !written) {
    return fw::make_error("写入文件失败: " + written.error());
  }
  return std::move(*path);
}

}  // namespace velloom
