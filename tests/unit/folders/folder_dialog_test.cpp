// pick_directory with the real GTK folder dialog under an X display, driven
// by xdotool. The dialog opens in its own default place; the user settings
// of this test (a GSettings key file) make that place the working folder,
// which the test sets to the folder it expects back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../dispatcher/temp_dir.h"
#include "commands/folders.h"

namespace velloom {
namespace {

using namespace std::chrono_literals;

// Presses `key` in the dialog (found by its title) about once a second until
// `done` is set or 30 s have passed.
class DialogDriver {
 public:
  DialogDriver(std::string key, std::atomic<bool>& done) {
    worker_ = std::thread([key = std::move(key), &done] {
      // Only this process's dialog: tests may run side by side on one display.
      std::string criteria = "--all --onlyvisible --pid " + std::to_string(getpid()) + " --name '" +
                             std::string(kPickDirectoryTitle) + "'";
      std::string find = "timeout 60 xdotool search --sync " + criteria + " > /dev/null 2>&1";
      if (std::system(find.c_str()) != 0) return;
      std::this_thread::sleep_for(500ms);
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!done && std::chrono::steady_clock::now() < deadline) {
        std::string press = "w=$(xdotool search " + criteria +
                            " | head -n1); [ -n \"$w\" ] && xdotool windowfocus \"$w\" key " + key +
                            " > /dev/null 2>&1";
        [[maybe_unused]] int rc = std::system(press.c_str());
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~DialogDriver() { worker_.join(); }

 private:
  std::thread worker_;
};

class FolderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    tmp_.write("config/glib-2.0/settings/keyfile", "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    start_dir_ = std::filesystem::current_path();
  }
  void TearDown() override {
    if (!start_dir_.empty()) std::filesystem::current_path(start_dir_);
  }

  std::optional<std::string> pick_in(const std::string& folder, const std::string& key) {
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    std::atomic<bool> done{false};
    std::optional<std::string> chosen;
    {
      DialogDriver driver(key, done);
      chosen = pick_directory();
      done = true;
    }
    std::filesystem::current_path(start_dir_);
    return chosen;
  }

  testing::TempDir tmp_;
  std::filesystem::path start_dir_;
};

TEST_F(FolderDialogTest, ChoosingAFolderAnswersItsPath) {
  std::string folder = tmp_.sub("备份 文件夹");
  EXPECT_EQ(pick_in(folder, "Return"), folder);
}

TEST_F(FolderDialogTest, AFolderNameWithInvalidUtf8ComesBackWithReplacementCharacters) {
  std::string folder = tmp_.sub("bad\xFFname");
  EXPECT_EQ(pick_in(folder, "Return"), tmp_.sub("bad\xEF\xBF\xBDname"));
}

TEST_F(FolderDialogTest, CancellingAnswersNothing) {
  EXPECT_EQ(pick_in(tmp_.sub("cancelled"), "Escape"), std::nullopt);
}

}  // namespace
}  // namespace velloom
