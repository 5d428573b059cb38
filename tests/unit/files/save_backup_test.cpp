/*
 * Runs save_backup_file against real temporary folders and compares the returned path or error
 * text with a snapshot of everything on disk. The cases show the steps in order. The folder text
 * is trimmed, and an empty result is rejected. Missing folders are created. The name is sanitized
 * with "backup.json" as fallback. The content is written to a hidden ".<name>.tmp" beside the
 * target, and that file then takes the earlier backup's place. Each failing step has its own
 * message prefix followed by the system error and its number.
 */
#include "commands/save_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base64.h"
#include "disk.h"

namespace velloom {
namespace {

using testing::Disk;
using testing::TempDir;

std::string b64(std::string_view content) {
  // Requests carry content as base64 text, so each test encodes its plain content first.
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

fw::Result<std::string> backup(const std::string& dir, const std::string& name, const std::string& content) {
  return save_backup_file(SaveFileRequest{dir, name, b64(content)});
}

TEST(SaveBackup, EmptyFolderTextIsAnError) {
  TempDir tmp;
  // Every blank form, including Unicode spaces and a newline, fails with the same message.
  for (const std::string dir : {"", "   ", "\t\u3000\u00a0\n"}) {
    auto r = backup(dir, "a.json", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "备份目录为空");
  }
  EXPECT_EQ(testing::disk(tmp.path()), Disk{});
}

TEST(SaveBackup, FirstBackupCreatesFolderAndFileWithoutTemporaryFile) {
  TempDir tmp;
  const std::string dir = tmp / "root/local";
  auto r = backup(dir, "velloom_backup_abc_1700000000000.json", "{\"v\":1}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), dir + "/velloom_backup_abc_1700000000000.json");
  EXPECT_EQ(testing::disk(tmp.path()),
            (Disk{{"root", "<dir>"},
                  {"root/local", "<dir>"},
                  {"root/local/velloom_backup_abc_1700000000000.json", "{\"v\":1}"}}));
}

TEST(SaveBackup, ReplacesEarlierBackups) {
  struct Case {
    const char* what;
    Disk before;
    mode_t mode;  // of the earlier backup
  };
  const Case cases[] = {
      {"earlier backup", {{"a.json", "old"}}, 0644},
      {"read-only earlier backup", {{"a.json", "old"}}, 0444},
      {"temporary file left by an earlier failure",
       {{"a.json", "old"}, {".a.json.tmp", "stale and longer"}},
       0644},
      {"only a temporary file left", {{".a.json.tmp", "stale"}}, 0644},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& [name, content] : c.before) testing::write_file(tmp / name, content);
    // The mode applies only when an earlier a.json exists. The 0444 case shows a read-only earlier
    // backup is still replaced. The stale cases show a leftover ".a.json.tmp", even one longer
    // than the new content, is truncated and does not survive.
    if (c.before.count("a.json")) ::chmod((tmp / "a.json").c_str(), c.mode);
    auto r = backup(tmp.path(), "a.json", "new");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r.value(), tmp / "a.json");
    EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"a.json", "new"}})) << c.what;
  }
}

TEST(SaveBackup, NamesAreMadeSafe) {
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {"", "backup.json"},      {"  ", "backup.json"},
      {"a\\b.json", "b.json"},  {"../../escape.json", "escape.json"},
      {"x:y?.json", "y_.json"}, {"..", "backup.json"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto r = backup(tmp.path(), c.name, "data");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), tmp / c.file) << c.name;
    EXPECT_EQ(testing::disk(tmp.path()), (Disk{{c.file, "data"}})) << c.name;
  }
  // The temporary name is the sanitized name with a leading dot and a ".tmp" suffix.
  EXPECT_EQ(backup_temp_name("backup.json"), ".backup.json.tmp");
}

TEST(SaveBackup, FolderTextIsTrimmed) {
  TempDir tmp;
  const std::string dir = tmp / "b";
  // White space, including U+3000 and a newline, is trimmed from both ends, and the trailing "/"
  // is not doubled in the returned path.
  auto r = backup(" \u3000" + dir + "/ \n", "a.json", "x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), dir + "/a.json");
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"b", "<dir>"}, {"b/a.json", "x"}}));
}

TEST(SaveBackup, BytesAreDecodedLeniently) {
  TempDir tmp;
  // The trailing "\r\n" after the base64 text is tolerated rather than rejected.
  auto r = save_backup_file(SaveFileRequest{tmp.path(), "a.json", "e30=\r\n"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"a.json", "{}"}}));
}

TEST(SaveBackup, FolderAtTargetPathCannotBeReplaced) {
  TempDir tmp;
  ::mkdir((tmp / "a.json").c_str(), 0755);
  testing::write_file(tmp / "a.json/inner", "keep");
  auto r = backup(tmp.path(), "a.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "替换旧备份失败: Is a directory (os error 21)");
  // The temporary file is complete before the replace step, and it stays beside the untouched
  // folder when that step fails.
  EXPECT_EQ(testing::disk(tmp.path()),
            (Disk{{"a.json", "<dir>"}, {"a.json/inner", "keep"}, {".a.json.tmp", "new"}}));
}

TEST(SaveBackup, FolderCannotBeCreated) {
  TempDir tmp;
  testing::write_file(tmp / "file", "keep");
  struct Case {
    std::string dir, error;
  };
  const Case cases[] = {
      {tmp / "file", "创建目录失败: File exists (os error 17)"},
      {tmp / "file/sub", "创建目录失败: Not a directory (os error 20)"},
      {tmp / "made/" + std::string(300, 'd'), "创建目录失败: File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    auto r = backup(c.dir, "a.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // The over-long case creates "made" before failing on its 300-character child; folders made
  // before a failure are not removed.
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"file", "keep"}, {"made", "<dir>"}}));
}

TEST(SaveBackup, TemporaryFileCannotBeWritten) {
  TempDir tmp;
  testing::write_file(tmp / "a.json", "old");
  // A folder where the temporary file should go.
  ::mkdir((tmp / ".a.json.tmp").c_str(), 0755);
  auto r = backup(tmp.path(), "a.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入备份失败: Is a directory (os error 21)");
  // The temporary name, one byte longer than the longest file name allowed.
  auto r2 = backup(tmp.path(), std::string(251, 'n'), "new");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "写入备份失败: File name too long (os error 36)");
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"a.json", "old"}, {".a.json.tmp", "<dir>"}}));
}

}  // namespace
}  // namespace velloom
