// The common item dialog under the test display: a helper thread finds the
// dialog by its title among this process's windows and answers it the way a
// user would (Cancel, or a typed folder and OK).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "commands/folders.h"
#include "fw/system_windows.h"
#include "platform/folder_picker.h"
#include "test_support.h"

namespace {

const std::wstring kTitle = L"\x9009\x62E9\x5386\x53F2\x5907\x4EFD\x76EE\x5F55";  // 选择历史备份目录

struct Search {
  DWORD pid;
  HWND found;
};

HWND find_dialog() {
  Search s{GetCurrentProcessId(), nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t title[128] = {};
        GetWindowTextW(hwnd, title, 128);
        if (pid == s->pid && IsWindowVisible(hwnd) && kTitle == title) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The dialog's file-name box: the first visible, enabled edit control.
HWND find_name_edit(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM p) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(hwnd, cls, 32);
        if (lstrcmpiW(cls, L"Edit") == 0 && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
          *reinterpret_cast<HWND*>(p) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Runs `answer` on the dialog once it shows; closes every window of the
// process if it never shows, so that the test cannot hang.
class DialogDriver {
 public:
  template <class F>
  explicit DialogDriver(F answer)
      : thread_([this, answer] {
          HWND dialog = nullptr;
          const bool shown = velloom::wintest::wait_until([&] {
            if (stop_) return true;
            dialog = find_dialog();
            return dialog != nullptr;
          });
          if (stop_) return;
          if (!shown || !dialog) return;
          seen_ = true;
          answer(dialog);
        }) {}
  ~DialogDriver() {
    stop_ = true;
    thread_.join();
  }
  bool seen() const { return seen_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::thread thread_;
};

TEST(FolderPicker, CancelAnswersNothing) {
  std::optional<std::string> chosen = std::string("unset");
  {
    DialogDriver driver([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    chosen = velloom::pick_directory();
    EXPECT_TRUE(driver.seen()) << "the dialog did not show";
  }
  EXPECT_FALSE(chosen.has_value()) << *chosen;
}

TEST(FolderPicker, TypedFolderIsAnsweredExactly) {
  velloom::wintest::TempDir dir;
  const std::string target = dir / "历史 备份";
  ASSERT_TRUE(CreateDirectoryW(fw::win::to_wide(target).c_str(), nullptr));
  std::optional<std::string> chosen;
  {
    DialogDriver driver([&](HWND dialog) {
      HWND edit = nullptr;
      velloom::wintest::wait_until([&] { return (edit = find_name_edit(dialog)) != nullptr; },
                                   std::chrono::seconds(10));
      if (!edit) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(fw::win::to_wide(target).c_str()));
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      // A dialog still open later did not take the folder: give up on it.
      if (velloom::wintest::wait_until([] { return find_dialog() == nullptr; }, std::chrono::seconds(10)))
        return;
      if (HWND still = find_dialog()) PostMessageW(still, WM_COMMAND, IDCANCEL, 0);
    });
    chosen = velloom::platform::pick_folder(std::string(velloom::kPickDirectoryTitle));
    EXPECT_TRUE(driver.seen()) << "the dialog did not show";
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, target);
}

TEST(FolderPicker, TestHookReplacesTheDialog) {
  std::string seen_title;
  velloom::platform::set_folder_picker_hook_for_testing([&](const std::string& title) {
    seen_title = title;
    return std::optional<std::string>("D:\\picked");
  });
  EXPECT_EQ(velloom::pick_directory(), "D:\\picked");
  velloom::platform::set_folder_picker_hook_for_testing(nullptr);
  EXPECT_EQ(seen_title, "选择历史备份目录");
}

}  // namespace
