// Links through the real ShellExecuteW: Wine hands an http(s) link to the
// desktop's handler, which the test leg replaces with a recording xdg-open
// (stub/xdg-open) on PATH.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "commands/open_url.h"
#include "fw/shell/opener.h"
#include "fw/system_windows.h"
#include "test_support.h"

namespace {

using velloom::wintest::env;
using velloom::wintest::read_file;
using velloom::wintest::unix_to_windows;

// The records of the stub whose text holds `token`.
std::vector<std::string> records_with(const std::string& token) {
  // Lists the recorder's files named open.* and returns the text of each one that contains token;
  // the list is empty when the folder cannot be listed.
  std::vector<std::string> found;
  // The variable holds a Unix path, so the folder is reached through the Z: drive.
  const std::string dir = unix_to_windows(env("VELLOOM_OPEN_RECORD_DIR"));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(fw::win::to_wide(dir + "\\open.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = fw::win::to_utf8(data.cFileName);
    // A name ending in .part is skipped, so a record is only read under its final name.
    if (name.ends_with(".part")) continue;
    if (auto text = read_file(dir + "\\" + name); text && text->find(token) != std::string::npos)
      found.push_back(*text);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Process id and tick count keep records of other runs from matching; for example, process 1234 at
// tick 56789 gives 1234x56789.
std::string unique_token() {
  return std::to_string(GetCurrentProcessId()) + "x" + std::to_string(GetTickCount64());
}

class SystemOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELLOOM_OPEN_RECORD_DIR").empty()) GTEST_SKIP() << "no recording URL handler set up";
  }
  // Waits for exactly one record of the token and returns it.
  std::string the_record(const std::string& token) {
    std::vector<std::string> records;
    // The assignment inside the predicate keeps the last list seen. If the default 30 seconds
    // pass, the list stays empty, the count check fails and an empty string is returned.
    velloom::wintest::wait_until([&] { return !(records = records_with(token)).empty(); });
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : records.front();
  }
};

TEST_F(SystemOpener, OpenUrlHandsTheLinkOverUnchanged) {
  const std::string token = unique_token();
  const std::string links[] = {
      "https://example.com/terms?id=" + token + "#top",
      "http://example.com/it's/" + token + "?q=a+b",
  };
  for (const auto& link : links) {
    ASSERT_TRUE(velloom::open_url(link)) << link;
    // Each link is its own token, so each lookup finds only that link's record. The stub writes
    // the link and a newline, and the apostrophe and plus sign must arrive unaltered.
    EXPECT_EQ(the_record(link), link + "\n");
  }
}

TEST_F(SystemOpener, RefusedLinksNeverReachTheHandler) {
  const std::string token = unique_token();
  for (const std::string& link : {"https://example.com/?a=1&b=" + token, "HTTPS://example.com/" + token,
                                  "https://example.com/%20" + token, "file:///C:/" + token}) {
    EXPECT_FALSE(velloom::open_url(link)) << link;
  }
  // Gives a handler that was started by mistake time to write its record before the check for
  // none.
  Sleep(1500);
  EXPECT_TRUE(records_with(token).empty());
}

TEST_F(SystemOpener, ShellPluginOpenerReachesTheHandler) {
  const std::string link = "https://example.com/shell/" + unique_token();
  const fw::Status opened = fw::shell::system_opener()->open(link);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(the_record(link), link + "\n");
}

TEST(SystemOpenerFailure, MissingFileGivesTheSystemError) {
  velloom::wintest::TempDir dir;
  const std::string missing = dir / "missing.exe";
  EXPECT_FALSE(fw::shell::open_with_system(missing).ok());
  const fw::Status opened = fw::shell::system_opener()->open(missing);
  ASSERT_FALSE(opened.ok());
  // The failure text is the fixed prefix followed by the system's text for the file-not-found
  // code.
  EXPECT_EQ(opened.error(), "cannot open the link: " + fw::win::error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
