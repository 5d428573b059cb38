// File-system operations of the saving commands. Paths are UTF-8 text; every
// failure carries the system's error text in the form
// "<system message> (os error N)".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fw/result.h"

namespace velloom::platform {

// "<system message for code> (os error <code>)", trailing line break removed.
std::string os_error_text(int code);

// Creates the folder and every missing parent; an existing folder is fine.
fw::Status create_dir_all(const std::string& path);
// Whether an entry exists at the path: a file, a folder or a link (even one
// that points nowhere), found by a metadata query that does not follow a
// final link.
bool entry_exists(const std::string& path);
// How far a write goes before it counts as done.
enum class WriteMode {
  Plain,    // handed to the system
  Flushed,  // on the disk: the file survives a power cut once this returns
};
// Creates or truncates the file, writes all bytes, closes it.
fw::Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                            WriteMode mode = WriteMode::Plain);
// Removes a file; a read-only file is removed as well.
fw::Status remove_file(const std::string& path);
fw::Status rename_file(const std::string& from, const std::string& to);

// The platform's path separator for joining a folder and a file name.
char preferred_separator();

}  // namespace velloom::platform
