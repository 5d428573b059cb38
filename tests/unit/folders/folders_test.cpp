// The folder commands against the real XDG user directories of a temporary
// home folder.
#include "commands/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "../dispatcher/temp_dir.h"
#include "../dispatcher/test_app.h"
#include "fw/paths.h"
#include "path_join.h"
#include "platform/folder_picker.h"

namespace velloom {
namespace {

using testing::TempDir;

// Points HOME at a fresh folder and XDG_CONFIG_HOME at the temp config folder, so the resolver
// reads a user-dirs.dirs file the test writes. Tests change the environment between calls and
// expect each lookup to see the change.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.sub("home");
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
  }
  // Writes or replaces the file read through XDG_CONFIG_HOME.
  void user_dirs(const std::string& content) { tmp_.write("config/user-dirs.dirs", content); }

  std::string downloads() { return get_download_dir(*app_.handle()); }
  std::string backup() { return default_backup_dir(*app_.handle()); }

  TempDir tmp_;
  std::string home_;
  testing::TestApp app_;
};

// The file is read on every call: rewriting it between calls changes both answers. The backup
// folder is the documents folder joined with kBackupFolderName, and it is only named, never
// created.
TEST_F(FoldersTest, FollowsAChangeBetweenTwoCalls) {
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(downloads(), home_ + "/Downloads");
  EXPECT_EQ(backup(), home_ + "/Documents/墨屿鹿备份");
  user_dirs("XDG_DOWNLOAD_DIR=\"/mnt/data/下载\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  EXPECT_EQ(downloads(), "/mnt/data/下载");
  EXPECT_EQ(backup(), home_ + "/文档/墨屿鹿备份");
  EXPECT_FALSE(std::filesystem::exists(home_ + "/文档"));  // named, never created
}

// One user-dirs.dirs per row; "~" in an expected value stands for HOME.
struct DirsCase {
  // Shown by SCOPED_TRACE when a row fails.
  const char* name;
  const char* file;  // nullptr: no file at all
  const char* downloads;
  const char* documents;
};

// Only the exact keys count. Blanks around "=" and the line are allowed. A value must be
// double-quoted and absolute or start with "$HOME" followed by its end or a slash; backslash
// escapes quote and backslash. The last usable assignment wins, and unusable lines are skipped.
// Anything else gives ~/Downloads or ~/Documents. "$HOME" and "$HOME/" both give the home folder;
// other trailing slashes stay.
TEST_F(FoldersTest, UserDirsFileForms) {
  const DirsCase cases[] = {
      {"no file", nullptr, "~/Downloads", "~/Documents"},
      {"empty file", "", "~/Downloads", "~/Documents"},
      {"one entry missing", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "~/Dl", "~/Documents"},
      {"comments and other keys",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR_OLD=\"$HOME/x\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
       "~/Downloads", "~/Docs"},
      {"blanks around =", "  XDG_DOWNLOAD_DIR = \"$HOME/D l\"  \n\tXDG_DOCUMENTS_DIR=\t\"/srv/docs\"\n",
       "~/D l", "/srv/docs"},
      {"escaped quote and backslash", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\\\c\"\n", "~/a \"b\" \\c",
       "~/Documents"},
      {"last assignment wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "~/two",
       "~/Documents"},
      {"later unusable line keeps the earlier value",
       "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "~/one", "~/Documents"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\nXDG_DOCUMENTS_DIR=\"\"\n", "~/Downloads",
       "~/Documents"},
      {"unquoted value ignored", "XDG_DOWNLOAD_DIR=$HOME/Dl\n", "~/Downloads", "~/Documents"},
      {"unclosed quote ignored", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\n", "~/Downloads", "~/Documents"},
      {"$HOME prefix of another name", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", "~/Downloads", "~/Documents"},
      {"disabled: the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n", "~",
       "~"},
      {"trailing separator kept", "XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n", "~/Downloads", "~/Docs/"},
      {"root folder", "XDG_DOCUMENTS_DIR=\"/\"\n", "~/Downloads", "/"},
      {"CRLF line ends", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\r\nXDG_DOCUMENTS_DIR=\"$HOME/Dc\"\r\n", "~/Dl",
       "~/Dc"},
  };
  // Rows write "~" for the home folder so they stay readable; only a leading "~" is replaced.
  auto expand = [&](const std::string& s) { return s.starts_with("~") ? home_ + s.substr(1) : s; };
  // Queries the system resolver directly, below the commands.
  const fw::PathResolver& paths = fw::system_path_resolver();
  for (const DirsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first makes the "no file" row real; remove returns false without throwing when the
    // file is absent.
    std::filesystem::remove(tmp_.sub("config/user-dirs.dirs"));
    if (c.file) user_dirs(c.file);
    EXPECT_EQ(paths.known_folder(fw::KnownFolder::Downloads), expand(c.downloads));
    EXPECT_EQ(paths.known_folder(fw::KnownFolder::Documents), expand(c.documents));
  }
}

// A slash is added only when the documents folder does not end with one, so "$HOME/Documents/" and
// "/" get no second slash.
TEST_F(FoldersTest, BackupFolderGetsExactlyOneSeparator) {
  struct Case {
    const char* documents_entry;
    std::string expected;
  };
  const Case cases[] = {
      {"$HOME/Documents", home_ + "/Documents/墨屿鹿备份"},
      {"$HOME/Documents/", home_ + "/Documents/墨屿鹿备份"},
      {"/media/disk/", "/media/disk/墨屿鹿备份"},
      {"/", "/墨屿鹿备份"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.documents_entry);
    user_dirs(std::string("XDG_DOCUMENTS_DIR=\"") + c.documents_entry + "\"\n");
    EXPECT_EQ(backup(), c.expected);
  }
}

// The separator is passed in, so both forms run on any platform. A folder already ending in that
// separator gets none added. "D:/" ends in a different one, so a backslash is still added.
TEST(AppendPathComponentTest, WindowsAndPosixForms) {
  struct Case {
    const char* folder;
    char sep;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\Documents", '\\', "C:\\Users\\u\\Documents\\墨屿鹿备份"},
      {"D:\\", '\\', "D:\\墨屿鹿备份"},
      {"D:/", '\\', "D:/\\墨屿鹿备份"},
      {"/home/u/Documents", '/', "/home/u/Documents/墨屿鹿备份"},
      {"/home/u/Documents/", '/', "/home/u/Documents/墨屿鹿备份"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(append_path_component(c.folder, kBackupFolderName, c.sep), c.expected);
}

// Folder text that is not valid UTF-8 becomes U+FFFD in the answers. Per the expected values, an
// overlong, surrogate or out-of-range sequence gives one replacement per byte. A truncated
// sequence that began well gives one in all, and valid two- and four-byte sequences pass
// unchanged.
TEST_F(FoldersTest, InvalidUtf8InAFolderNameBecomesReplacementCharacters) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\xC3", "a" + r},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80x", r + r + r + "x"},   // an encoded UTF-16 surrogate
      {"\xE4\xB8", r},                      // truncated three-byte sequence
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both values go through the same conversion, downloads by way of $HOME and documents as an
    // absolute path.
    user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/dl-" + c.raw + "\"\nXDG_DOCUMENTS_DIR=\"/docs-" + c.raw + "\"\n");
    EXPECT_EQ(downloads(), home_ + "/dl-" + c.text);
    EXPECT_EQ(backup(), "/docs-" + c.text + "/墨屿鹿备份");
  }
}

// With XDG_CONFIG_HOME unset, relative or empty, the file is read from $HOME/.config. After that,
// HOME unset or empty falls back to the password database.
TEST_F(FoldersTest, ConfigFolderAndHomeFallbacks) {
  // Without XDG_CONFIG_HOME (or with a relative one) the file is ~/.config/user-dirs.dirs.
  tmp_.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/from-dot-config\"\n");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(downloads(), home_ + "/from-dot-config");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(downloads(), home_ + "/from-dot-config");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(downloads(), home_ + "/from-dot-config");

  // A trailing separator on HOME does not double the separator.
  setenv("HOME", (home_ + "/").c_str(), 1);
  // HOME with a trailing slash still joins to a single separator.
  EXPECT_EQ(downloads(), home_ + "/from-dot-config");

  // HOME unset or empty: the password database names the home folder.
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string db_home = pw->pw_dir;
  // Restores an absolute config folder, so the file written next is the one read.
  setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  for (bool unset : {true, false}) {
    if (unset) {
      unsetenv("HOME");
    } else {
      setenv("HOME", "", 1);
    }
    // A database home of "/" is joined as empty, so the result starts with a single slash.
    EXPECT_EQ(backup(), (db_home == "/" ? "" : db_home) + "/Docs/墨屿鹿备份");
    EXPECT_EQ(downloads(), (db_home == "/" ? "" : db_home) + "/Downloads");
  }
}

// A resolver that knows no folder: what the commands answer when the system
// cannot name one.
class NoFolders final : public fw::PathResolver {
 public:
  // Answers nullopt for every folder.
  std::optional<std::string> known_folder(fw::KnownFolder) const override { return std::nullopt; }
};

// With no folder known, both commands answer the empty string, directly and through call_json.
// There, each call gives exactly one answer whose JSON text is an empty string literal.
TEST(FoldersUnresolved, AnswerTheEmptyText) {
  NoFolders none;
  testing::TestApp app(none);
  EXPECT_EQ(get_download_dir(*app.handle()), "");
  EXPECT_EQ(default_backup_dir(*app.handle()), "");
  auto dl = app.call_json("get_download_dir", nlohmann::json::object());
  auto backup = app.call_json("default_backup_dir", nlohmann::json::object());
  ASSERT_EQ(dl->count(), 1u);
  ASSERT_EQ(backup->count(), 1u);
  EXPECT_EQ(dl->answers()[0].json_text, "\"\"");
  EXPECT_EQ(backup->answers()[0].json_text, "\"\"");
}

// The hook stands in for the dialog. pick_directory passes it the dialog title and answers its
// choice unchanged, both for nullopt and for a path with a space and non-ASCII text.
TEST(PickDirectoryHook, TitleAndAnswers) {
  std::string title;
  for (std::optional<std::string> choice :
       {std::optional<std::string>(), std::optional<std::string>("/a b/备份")}) {
    platform::set_folder_picker_hook_for_testing([&](const std::string& t) {
      title = t;
      return choice;
    });
    EXPECT_EQ(pick_directory(), choice);
    EXPECT_EQ(title, "选择历史备份目录");
  }
  // Clears the hook set in the loop.
  platform::set_folder_picker_hook_for_testing(nullptr);
}

}  // namespace
}  // namespace velloom
