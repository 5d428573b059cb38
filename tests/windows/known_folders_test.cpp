// Known folders through SHGetKnownFolderPath, compared with the Wine prefix
// that the tests run in: the user's profile folder, whose Downloads and
// Documents are the folders of the same name in $HOME.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "commands/folders.h"
#include "fw/app.h"
#include "fw/paths.h"
#include "fw/system_windows.h"
#include "test_support.h"

namespace {

using velloom::wintest::env;
using velloom::wintest::exists;

struct FolderCase {
  fw::KnownFolder folder;
  const char* name;
};
constexpr FolderCase kFolders[] = {{fw::KnownFolder::Downloads, "Downloads"},
                                   {fw::KnownFolder::Documents, "Documents"}};

TEST(KnownFolders, AreTheProfileFoldersOfTheWinePrefix) {
  const std::string profile = env("USERPROFILE");
  ASSERT_FALSE(profile.empty());
  for (const auto& c : kFolders) {
    const std::optional<std::string> path = fw::system_path_resolver().known_folder(c.folder);
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(*path, profile + "\\" + c.name);
  }
}

// A file made through the known folder shows up in the Unix home folder's
// folder of the same name, where the test leg made it before the prefix
// existed. Wine names that home folder in WINEHOMEDIR ("\??\Z:\...").
TEST(KnownFolders, LeadToTheHomeFolders) {
  std::string home = env("WINEHOMEDIR");
  if (home.starts_with("\\??\\")) home.erase(0, 4);
  ASSERT_TRUE(home.size() > 2 && home[1] == ':') << home;
  for (const auto& c : kFolders) {
    const std::string folder = fw::system_path_resolver().known_folder(c.folder).value_or("");
    ASSERT_FALSE(folder.empty());
    const std::string marker = "vl-marker-" + std::to_string(GetCurrentProcessId()) + ".txt";
    ASSERT_TRUE(velloom::wintest::write_file(folder + "\\" + marker, "x"));
    const std::string through_home = home + "\\" + c.name + "\\" + marker;
    EXPECT_TRUE(exists(through_home)) << through_home;
    DeleteFileW(fw::win::to_wide(folder + "\\" + marker).c_str());
  }
}

TEST(FolderCommands, AnswerTheKnownFolders) {
  fw::AppHandle app(nullptr, nullptr, nullptr, &fw::system_path_resolver());
  const std::string profile = env("USERPROFILE");
  EXPECT_EQ(velloom::get_download_dir(app), profile + "\\Downloads");
  EXPECT_EQ(velloom::default_backup_dir(app), profile + "\\Documents\\墨屿鹿备份");
}

// Moving a known folder in the registry (as the system settings do) is
// followed at the next call; nothing is cached.
class RedirectedDownloads : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

  void SetUp() override {
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      saved_type_ = type;
      had_value_ = RegQueryValueExW(key_, kValue, nullptr, &type, saved_.data(), &size) == ERROR_SUCCESS;
    }
  }
  void TearDown() override { restore(); }
  void restore() {
    if (!key_) return;
    if (had_value_) {
      RegSetValueExW(key_, kValue, 0, saved_type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
    key_ = nullptr;
  }
  void redirect(const std::wstring& path) {
    ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  bool had_value_ = false;
  DWORD saved_type_ = REG_SZ;
  std::vector<BYTE> saved_;
};

TEST_F(RedirectedDownloads, IsFollowedAtTheNextCall) {
  velloom::wintest::TempDir dir;
  const std::string target = dir / "下载 moved";
  ASSERT_TRUE(CreateDirectoryW(fw::win::to_wide(target).c_str(), nullptr));
  const std::string before = fw::system_path_resolver().known_folder(fw::KnownFolder::Downloads).value_or("");
  redirect(fw::win::to_wide(target));
  EXPECT_EQ(fw::system_path_resolver().known_folder(fw::KnownFolder::Downloads).value_or(""), target);
  fw::AppHandle app(nullptr, nullptr, nullptr, &fw::system_path_resolver());
  EXPECT_EQ(velloom::get_download_dir(app), target);
  restore();
  EXPECT_EQ(fw::system_path_resolver().known_folder(fw::KnownFolder::Downloads).value_or(""), before);
}

}  // namespace
