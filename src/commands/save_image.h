// save_image_to: writes one file into a folder (the user's Downloads folder
// when none is named) under the wanted name or its first free numbered
// variant, never replacing a file that is already there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/save_request.h"
#include "fw/app.h"
#include "fw/result.h"

namespace velloom {

// The highest number of the numbered variants stem_N.ext.
inline constexpr int kMaxNumberedName = 9999;

fw::Result<std::string> save_image_to(const fw::AppHandle& app, const SaveFileRequest& request);

// The path to write the file to: the folder joined with the file name when
// that is free, otherwise with the first free stem_N.ext for N = 2..9999.
// nullopt when all of them are taken. A path is free when its metadata
// cannot be read.
std::optional<std::string> unique_file_path(std::string_view folder, std::string_view file_name);

// The stem and extension of the numbered variants: split at the last dot; a
// name without one, or with nothing before it, is all stem and gets "png".
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts numbered_name_parts(std::string_view file_name);
std::string numbered_name(const NameParts& parts, int n);

// The error text when the wanted name and every numbered variant are taken.
std::string all_names_taken_error(std::string_view file_name);

}  // namespace velloom
