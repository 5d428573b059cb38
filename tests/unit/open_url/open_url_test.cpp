// open_url: the link tests, and the real hand-over to the desktop's default
// handler through a handler registered in a temporary XDG data folder.
#include "commands/open_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../dispatcher/temp_dir.h"

namespace velloom {
namespace {

using namespace std::chrono_literals;

// One link and whether url_may_be_opened should accept it. The system tests open only the accepted
// links and expect every refused one to return false without starting the handler.
struct LinkCase {
  std::string url;
  bool passes;  // both tests pass: the link is handed to the opener
};

const LinkCase kLinks[] = {
    {"https://www.velloom.com/terms", true},
    {"https://www.velloom.com/legal/privacy.html", true},
    {"http://velloom.com/notice", true},
    {"https://pay.example.com/checkout?order=A1B2C3#pay", true},
    {"https://example.com/path with blanks/", true},
    {"https://example.com/\"quoted\"/'single'", true},
    {"https://example.com/a=b?c=d#e=f", true},
    {"https://例子.测试/路径?q=值", true},
    {"http://", true},
    {"https://", true},
    {"HTTPS://www.velloom.com/terms", false},
    {"Https://www.velloom.com/terms", false},
    {"HTTP://velloom.com/", false},
    {" https://www.velloom.com/terms", false},
    {"\thttps://www.velloom.com/terms", false},
    {"https://pay.example.com/checkout?a=1&b=2", false},
    {"https://example.com/a%20b", false},
    {"https://example.com/a|b", false},
    {"https://example.com/a^b", false},
    {"https://example.com/<script>", false},
    {"https://example.com/a>b", false},
    {"https://example.com/%", false},
    {"file:///etc/passwd", false},
    {"mailto:someone@example.com", false},
    {"ftp://files.example.com/a", false},
    {"velloom://open", false},
    {"javascript:alert(1)", false},
    {"https:/example.com", false},
    {"http:/", false},
    {"http:", false},
    {"", false},
    {"www.velloom.com", false},
};

// Checks only the decision of url_may_be_opened; nothing is started.
TEST(OpenUrlRules, PrefixAndRefusedCharacters) {
  for (const LinkCase& c : kLinks) EXPECT_EQ(url_may_be_opened(c.url), c.passes) << c.url;
}

// A desktop whose only handler for http and https links is a recorder script
// that writes its arguments, NUL-separated, to one file per start.
class RecordingDesktop {
 public:
  // Writes the recorder script, a desktop entry that runs it for both schemes, and a mimeapps.list
  // that makes it the default. It then points every XDG search variable at these folders.
  RecordingDesktop() {
    records_ = tmp_.sub("records");
    std::filesystem::create_directories(records_);
    // The shell expands $$ to the script's process id, giving one record per start. The record is
    // written to a .tmp name and then renamed, so read() never sees a half-written file.
    std::string script = tmp_.write("bin/recorder",
                                    "#!/bin/sh\n"
                                    "f=\"" +
                                        records_ +
                                        "/rec.$$\"\n"
                                        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.tmp\"\n"
                                        "mv \"$f.tmp\" \"$f\"\n");
    // Without the execute bit the handler could not be started.
    chmod(script.c_str(), 0755);
    // %u places the link in the command line as a single argument.
    tmp_.write("data/applications/velloom-test-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Link recorder\nExec=" + script +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    tmp_.write("config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=velloom-test-recorder.desktop\n"
               "x-scheme-handler/https=velloom-test-recorder.desktop\n");
    // An empty folder for the system-wide data and config paths, so handlers installed on the
    // machine are not found.
    std::filesystem::create_directories(tmp_.sub("empty"));
    setenv("XDG_DATA_HOME", tmp_.sub("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", tmp_.sub("empty").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", tmp_.sub("empty").c_str(), 1);
    // An empty desktop name leaves no desktop-specific mimeapps lists to consult.
    setenv("XDG_CURRENT_DESKTOP", "", 1);
    // No session bus: nothing is activated or autolaunched on the way.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tmp_.sub("no-bus")).c_str(), 1);
  }

  // The argument lists of every start so far, waiting (bounded) until there
  // are at least `n`.
  std::vector<std::vector<std::string>> wait_for(std::size_t n) const {
    // Polls every 10 ms for up to 20 s. On timeout it returns whatever has arrived, so the
    // caller's size assertion reports the shortfall.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto got = read();
      if (got.size() >= n || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Removes every record, so later counts include only starts made after this call.
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(records_)) std::filesystem::remove(e.path());
  }

 private:
  // Splits each finished record at NUL bytes. Every argument is written with a trailing NUL, so
  // "a\0b\0" gives {"a", "b"}.
  std::vector<std::vector<std::string>> read() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(records_)) {
      if (e.path().extension() == ".tmp") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
          args.push_back(all.substr(start, i - start));
          start = i + 1;
        }
      }
      out.push_back(std::move(args));
    }
    return out;
  }

  testing::TempDir tmp_;
  std::string records_;
};

// Set up before any test runs, so that GIO reads these folders when it
// first looks for handlers.
RecordingDesktop* desktop = nullptr;

// SetUp runs before the first test and TearDown after the last, so every test shares one desktop.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { desktop = new RecordingDesktop(); }
  void TearDown() override {
    delete desktop;
    desktop = nullptr;
  }
};
// Namespace-scope initialisation registers the environment before main starts the tests. The
// pointer is kept only so that the call runs.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Every accepted link must start the handler exactly once, with the link unchanged as the only
// argument.
TEST(OpenUrlSystem, LinksReachTheHandlerAsOneUnchangedArgument) {
  ASSERT_NE(desktop, nullptr);
  for (const LinkCase& c : kLinks) {
    if (!c.passes) continue;
    SCOPED_TRACE(c.url);
    // Clearing per link means wait_for(1) sees only this link's start.
    desktop->clear();
    EXPECT_TRUE(open_url(c.url));
    auto records = desktop->wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], std::vector<std::string>{c.url});
  }
}

TEST(OpenUrlSystem, RefusedLinksNeverReachTheHandler) {
  ASSERT_NE(desktop, nullptr);
  desktop->clear();
  for (const LinkCase& c : kLinks) {
    if (!c.passes) {
      EXPECT_FALSE(open_url(c.url)) << c.url;
    }
  }
  // The length 23 keeps the NUL at index 18 and "tail" after it. A constructor taking only the C
  // string would stop at the NUL.
  EXPECT_FALSE(open_url(std::string("https://a.example/\0tail", 23)));
  // A link that passes, started last: once it has arrived, nothing else has.
  const std::string marker = "https://marker.example/done";
  EXPECT_TRUE(open_url(marker));
  auto records = desktop->wait_for(1);
  // The 200 ms pause gives any earlier, stray start time to land before the count is checked
  // again.
  std::this_thread::sleep_for(200ms);
  records = desktop->wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::vector<std::string>{marker});
}

// Opening the same link twice must produce two separate starts, each with the link as the only
// argument.
TEST(OpenUrlSystem, TheSameLinkTwiceStartsTheHandlerTwice) {
  ASSERT_NE(desktop, nullptr);
  desktop->clear();
  const std::string link = "https://www.velloom.com/terms";
  EXPECT_TRUE(open_url(link));
  EXPECT_TRUE(open_url(link));
  auto records = desktop->wait_for(2);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_EQ(r, std::vector<std::string>{link});
}

}  // namespace
}  // namespace velloom
