// The file-system operations and the saving commands on real folders of the
// Wine prefix: backslash joining, nested folders, errors in the system's
// form, and the replacement of a read-only backup.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base64.h"
#include "commands/save_backup.h"
#include "commands/save_image.h"
#include "fw/app.h"
#include "fw/paths.h"
#include "fw/system_windows.h"
#include "platform/fs.h"
#include "test_support.h"

namespace {

namespace fs = velloom::platform;
using velloom::wintest::exists;
using velloom::wintest::is_dir;
using velloom::wintest::read_file;
using velloom::wintest::TempDir;
using velloom::wintest::write_file;

// Copies each character of `s` as one byte with no terminator, so "x" gives {0x78} and "" gives an
// empty vector.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// The tail that every system error text is expected to end with: code 2 gives " (os error 2)".
std::string os_error_suffix(int code) {
  return " (os error " + std::to_string(code) + ")";
}

// ORs the read-only flag into the attributes the file already has, so other attributes stay. The
// ASSERT inside this void helper ends only the helper, not the calling test.
void make_read_only(const std::string& path) {
  const std::wstring w = fw::win::to_wide(path);
  ASSERT_TRUE(SetFileAttributesW(w.c_str(), GetFileAttributesW(w.c_str()) | FILE_ATTRIBUTE_READONLY));
}

TEST(WindowsFs, SeparatorIsBackslash) {
  EXPECT_EQ(fs::preferred_separator(), '\\');
}

// The spellings cover backslashes, forward slashes, mixed separators with a trailing one, a
// non-ASCII name, and a doubled trailing backslash.
TEST(WindowsFs, CreatesNestedFoldersInEverySpelling) {
  TempDir dir;
  const std::string cases[] = {
      dir / "a\\b\\c",      dir / "slashes/one/two", dir / "mixed\\x/y\\", dir / "墨屿鹿备份\\account",
      dir / "trailing\\\\",
  };
  for (const auto& path : cases) {
    ASSERT_TRUE(fs::create_dir_all(path).ok()) << path;
    EXPECT_TRUE(is_dir(path)) << path;
    // A second call on a folder that already exists must also report success.
    EXPECT_TRUE(fs::create_dir_all(path).ok()) << "existing folder " << path;
  }
  // The Chinese name is stored as its UTF-16 text.
  EXPECT_TRUE(is_dir(dir.path() + "\\\xE5\xA2\xA8\xE5\xB1\xBF\xE9\xB9\xBF\xE5\xA4\x87\xE4\xBB\xBD"));
  WIN32_FIND_DATAW data;
  // A wildcard search by a prefix of the name reads back the entry's name as the system stored it,
  // in wide characters.
  HANDLE find = FindFirstFileW((fw::win::to_wide(dir.path()) + L"\\\x58A8*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), L"\x58A8\x5C7F\x9E7F\x5907\x4EFD");
  FindClose(find);
}

TEST(WindowsFs, FailuresCarryTheSystemText) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "file", "x"));
  struct Case {
    const char* what;
    fw::Status status;
    int code;
  };
  // Each status is computed while the array is built, so every operation has already run before
  // the loop checks the results.
  const Case cases[] = {
      {"folder where a file is", fs::create_dir_all(dir / "file"), ERROR_ALREADY_EXISTS},
      {"folder below a file", fs::create_dir_all(dir / "file\\sub"), ERROR_ALREADY_EXISTS},
      {"write into a missing folder", fs::write_whole_file(dir / "missing\\a.bin", bytes_of("x")),
       ERROR_PATH_NOT_FOUND},
      {"remove a missing file", fs::remove_file(dir / "missing.bin"), ERROR_FILE_NOT_FOUND},
      {"rename a missing file", fs::rename_file(dir / "missing.bin", dir / "b.bin"), ERROR_FILE_NOT_FOUND},
      {"name with a NUL", fs::write_whole_file(dir.path() + std::string("\\a\0b", 4), bytes_of("x")),
       ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.what;
    // The whole message must equal the text for the expected code, not just contain it.
    EXPECT_EQ(c.status.error(), fs::os_error_text(c.code)) << c.what;
    EXPECT_TRUE(c.status.error().ends_with(os_error_suffix(c.code))) << c.what << ": " << c.status.error();
  }
  // Checks that the NUL case did not create a file under the name cut short at the NUL.
  EXPECT_FALSE(exists(dir / "a"));
}

TEST(WindowsFs, WritesWholeFilesAndQueriesMetadata) {
  TempDir dir;
  const std::string path = dir / "图片 1.png";
  EXPECT_FALSE(fs::entry_exists(path));
  ASSERT_TRUE(fs::write_whole_file(path, bytes_of("first content")).ok());
  // The second content is shorter, so reading back exactly "second" shows that the old bytes were
  // truncated.
  ASSERT_TRUE(fs::write_whole_file(path, bytes_of("second")).ok());  // truncates
  EXPECT_EQ(read_file(path), "second");
  EXPECT_TRUE(fs::entry_exists(path));
  // entry_exists is also true for a folder.
  EXPECT_TRUE(fs::entry_exists(dir.path()));
  // An empty byte vector still creates the file, with zero length.
  ASSERT_TRUE(fs::write_whole_file(dir / "empty", {}).ok());
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(WindowsFs, RemovesReadOnlyFilesButNotFolders) {
  TempDir dir;
  const std::string plain = dir / "plain.json", locked = dir / "locked.json";
  ASSERT_TRUE(write_file(plain, "a"));
  ASSERT_TRUE(write_file(locked, "b"));
  make_read_only(locked);
  EXPECT_TRUE(fs::remove_file(plain).ok());
  // Removal has to get past the read-only flag that was just set.
  const fw::Status removed = fs::remove_file(locked);
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(exists(plain));
  EXPECT_FALSE(exists(locked));

  // A folder named like a file. remove_file must refuse it with ERROR_ACCESS_DENIED and leave the
  // folder in place.
  ASSERT_TRUE(CreateDirectoryW(fw::win::to_wide(dir / "folder.json").c_str(), nullptr));
  const fw::Status folder = fs::remove_file(dir / "folder.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().ends_with(os_error_suffix(ERROR_ACCESS_DENIED))) << folder.error();
  EXPECT_TRUE(is_dir(dir / "folder.json"));
}

TEST(WindowsFs, RenameReplacesTheTarget) {
  TempDir dir;
  // The dot-prefixed ".tmp" name is the temporary form, and the rename must overwrite the existing
  // "a.json".
  ASSERT_TRUE(write_file(dir / ".a.json.tmp", "new"));
  ASSERT_TRUE(write_file(dir / "a.json", "old"));
  ASSERT_TRUE(fs::rename_file(dir / ".a.json.tmp", dir / "a.json").ok());
  EXPECT_EQ(read_file(dir / "a.json"), "new");
  EXPECT_FALSE(exists(dir / ".a.json.tmp"));
}

// Builds a save request whose content is the base64 of the given text.
velloom::SaveFileRequest request(std::string dir, std::string name, const std::string& content) {
  return {std::move(dir), std::move(name), velloom::base64_encode(bytes_of(content))};
}

TEST(SaveBackupOnWindows, ReplacesAReadOnlyEarlierBackup) {
  TempDir dir;
  // Neither nested folder exists yet, so the save has to create both.
  const std::string folder = dir / "备份\\local";
  auto first = velloom::save_backup_file(request(folder, "velloom_backup_1.json", "one"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder + "\\velloom_backup_1.json");
  // Locks the first backup so that the second save must replace a read-only file.
  make_read_only(*first);
  auto second = velloom::save_backup_file(request(folder, "velloom_backup_1.json", "two"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(*second), "two");
  // After a successful replacement no temporary file is left beside the backup.
  EXPECT_FALSE(exists(folder + "\\.velloom_backup_1.json.tmp"));
}

TEST(SaveBackupOnWindows, FolderAtTheTargetKeepsTheTemporaryFile) {
  TempDir dir;
  // A folder sits where the backup should go. The replace step fails, and the temporary file keeps
  // the new content.
  ASSERT_TRUE(CreateDirectoryW(fw::win::to_wide(dir / "a.json").c_str(), nullptr));
  auto saved = velloom::save_backup_file(request(dir.path(), "a.json", "content"));
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("替换旧备份失败: ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(os_error_suffix(ERROR_ACCESS_DENIED))) << saved.error();
  EXPECT_EQ(read_file(dir / ".a.json.tmp"), "content");
}

TEST(SaveImageOnWindows, JoinsWithABackslash) {
  TempDir dir;
  fw::AppHandle app(nullptr, nullptr, nullptr, &fw::system_path_resolver());
  // The same temp path written with forward slashes, to check that the caller's separator style is
  // kept.
  std::string slashed = dir.path();
  for (char& c : slashed)
    if (c == '\\') c = '/';
  struct Case {
    std::string dir;
    std::string expected_folder;
  };
  const Case cases[] = {
      {dir / "plain", dir / "plain"},
      {dir / "trailing\\", dir / "trailing"},
      {"  " + (dir / "blanks") + " \t", dir / "blanks"},
      {slashed + "/slashes/sub", slashed + "/slashes/sub"},
      {slashed + "/slash-end/", slashed + "/slash-end"},
  };
  for (const auto& c : cases) {
    auto saved = velloom::save_image_to(app, request(c.dir, "cat.png", "png"));
    ASSERT_TRUE(saved.ok()) << c.dir << ": " << saved.error();
    // The separator follows the last non-blank character of the given folder. "slash-end/" ends in
    // '/', so the result is ".../slash-end/cat.png". "sub" and "trailing\\" give a backslash.
    const std::string sep =
        c.dir.find_last_not_of(" \t") != std::string::npos && c.dir[c.dir.find_last_not_of(" \t")] == '/'
            ? "/"
            : "\\";
    EXPECT_EQ(*saved, c.expected_folder + sep + "cat.png") << c.dir;
    EXPECT_EQ(read_file(*saved), "png");
  }
}

TEST(SaveImageOnWindows, EmptyFolderMeansDownloadsWithNumberedNames) {
  fw::AppHandle app(nullptr, nullptr, nullptr, &fw::system_path_resolver());
  const std::string downloads =
      fw::system_path_resolver().known_folder(fw::KnownFolder::Downloads).value_or("");
  ASSERT_FALSE(downloads.empty());
  // Process id plus tick count gives a name unlikely to exist already in the real Downloads
  // folder.
  const std::string name =
      "vl-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  // Both a blank-only and an empty folder mean Downloads. The second save of the same name gets
  // "_2" before the extension.
  auto first = velloom::save_image_to(app, request("  ", name + ".png", "1"));
  auto second = velloom::save_image_to(app, request("", name + ".png", "2"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, downloads + "\\" + name + ".png");
  EXPECT_EQ(*second, downloads + "\\" + name + "_2.png");
  // Removes the two files this test put into the real Downloads folder.
  DeleteFileW(fw::win::to_wide(*first).c_str());
  DeleteFileW(fw::win::to_wide(*second).c_str());
}

TEST(SaveImageOnWindows, FileInTheWayOfTheFolderFails) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "file", "x"));
  fw::AppHandle app(nullptr, nullptr, nullptr, &fw::system_path_resolver());
  auto saved = velloom::save_image_to(app, request(dir / "file", "cat.png", "png"));
  ASSERT_FALSE(saved.ok());
  // The error is the Chinese prefix followed by the system text for ERROR_ALREADY_EXISTS.
  EXPECT_EQ(saved.error(), "创建目录失败: " + fs::os_error_text(ERROR_ALREADY_EXISTS));
}

}  // namespace
