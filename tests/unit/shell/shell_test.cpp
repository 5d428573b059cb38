// The shell-open plugin: the pattern, and the real opening path through GIO
// to a recording desktop handler (temporary XDG folders with a desktop entry
// for the link schemes).
#include "fw/shell/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "fw/app.h"

namespace fw::shell {
namespace {

namespace fs = std::filesystem;

TEST(ShellPattern, Table) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/path?q=1#f", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", false},  // "+" is not a word character
      {"tel:12", true},
      {"mailto:ab", true},
      {"mailto:a", false},  // a word character, then nothing
      {"tel:1", false},
      {"https://x", false},
      {"https://xy", true},
      {"https://", false},
      {"https://-x", false},
      {"http://-x", false},
      {"http://_x", true},  // the underscore is a connector
      {"https://例子.测试", true},
      {"https://ñandú.example", true},
      {"https://١٢٣", true},       // Arabic-Indic digits
      {"https://e\u0301x", true},  // a combining mark is a word character
      {"https://x\n", false},      // a line feed as the only rest
      {"https://x\nmore", false},
      {"https://x\r", true},  // only the line feed is excluded
      {"https://x\u2028", true},
      {"https://ab\nrest", true},      // the rest after a matched start may hold line feeds
      {"HTTPS://example.com", false},  // the scheme's letter case matters
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
      {"", false},
      {"https:/example.com", false},
      {"httpss://example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable(c.text), c.ok) << c.text;
  // The text has an embedded NUL. Its first ten bytes alone would pass, so the whole string, not
  // just a prefix, must be accepted.
  EXPECT_FALSE(is_openable(std::string_view("https://ab\0cd", 13)));
}

// Temporary XDG folders with one desktop entry that writes its arguments, one
// a line, into a file. Set up before GIO first reads the environment.
class RecordingHandler {
 public:
  // Builds a unique folder named from the pid and a random number. The script writes its argument
  // count and then each argument, one per line, to a .part file, and renames it to .txt, so
  // next_record never reads a half-written record. The XDG variables point only inside this
  // folder, so no system-wide handler is found.
  RecordingHandler() {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() / ("shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "out");
    fs::path script = root_ / "record.sh";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\n"
        << "f=\"" << (root_ / "out").string() << "/$$.part\"\n"
        << "printf '%s\\n' \"$#\" > \"$f\"\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$f\"; done\n"
        << "mv \"$f\" \"" << (root_ / "out").string() << "/$$.txt\"\n";
    }
    // Makes the script executable; the desktop entry runs it directly.
    fs::permissions(script, fs::perms::owner_all);
    {
      std::ofstream d(root_ / "data/applications/fw-test-recorder.desktop");
      d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\nNoDisplay=true\n";
    }
    {
      std::ofstream m(root_ / "config/mimeapps.list");
      m << "[Default Applications]\n"
        << "x-scheme-handler/https=fw-test-recorder.desktop\n"
        << "x-scheme-handler/http=fw-test-recorder.desktop\n"
        << "x-scheme-handler/mailto=fw-test-recorder.desktop\n"
        << "x-scheme-handler/tel=fw-test-recorder.desktop\n";
    }
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "no-system-data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "no-system-config").c_str(), 1);
    // No session bus: GIO must not start one.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  }
  ~RecordingHandler() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Waits for the next finished record (bounded) and returns its lines.
  std::optional<std::vector<std::string>> next_record(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : fs::directory_iterator(root_ / "out")) {
        if (e.path().extension() != ".txt") continue;
        std::ifstream in(e.path());
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        in.close();
        fs::remove(e.path());
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // True only while the output folder is empty, so an unfinished .part file also counts as a
  // record.
  bool no_records() const {
    for (const auto& e : fs::directory_iterator(root_ / "out")) {
      (void)e;
      return false;
    }
    return true;
  }

 private:
  fs::path root_;
};

// A function-local static: the folders and environment are set up once, on first use, and removed
// at process exit.
RecordingHandler& handler() {
  static RecordingHandler h;
  return h;
}

struct Answer {
  bool resolved;
  nlohmann::json value;
};

// Blocks on the future with no time limit. The responder parses the answer's text as JSON, so a
// successful open resolves with JSON null.
Answer call_open(fw::Plugin& plugin, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  fw::Invoke inv;
  inv.command = "fw:shell:open";
  inv.payload = fw::InvokeBody::from_json(std::move(args));
  inv.responder = std::make_shared<fw::Responder>([promise](bool ok, std::string text) {
    promise->set_value({ok, nlohmann::json::parse(text)});
  });
  plugin.handle("open", inv);
  return future.get();
}

class ShellOpen : public ::testing::Test {
 protected:
  // Creates the handler before any test can make GIO read the environment.
  static void SetUpTestSuite() { handler(); }
};

TEST_F(ShellOpen, HandsTheTextToTheDefaultHandlerAsOneArgument) {
  auto plugin = init();
  EXPECT_EQ(plugin->name(), "shell");
  // Spaces, shell syntax, non-ASCII text and query parts must reach the handler as one unaltered
  // argument.
  const char* texts[] = {
      "https://example.com/a b?x=1&y=$(touch /tmp/never);z",
      "https://例子.测试/路径?q=墨屿鹿",
      "mailto:someone@example.com?subject=hi there",
      "tel:12345",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The "with" member does not change who opens the text: the recording handler still runs.
    Answer a = call_open(*plugin, {{"path", text}, {"with", "firefox"}});
    ASSERT_TRUE(a.resolved) << a.value;
    EXPECT_TRUE(a.value.is_null());
    auto record = handler().next_record(std::chrono::seconds(30));
    ASSERT_TRUE(record.has_value()) << "the handler did not run";
    // A record holds the argument count line, "1", and then the text itself.
    ASSERT_EQ(record->size(), 2u);
    EXPECT_EQ((*record)[0], "1");
    EXPECT_EQ((*record)[1], text);
  }
}

TEST_F(ShellOpen, RefusedTextsStartNothing) {
  auto plugin = init();
  struct Case {
    nlohmann::json args;
    std::string error_part;
  };
  const Case cases[] = {
      {{{"path", "file:///etc/passwd"}}, "cannot be opened"},
      {{{"path", "https://x"}}, "cannot be opened"},
      {{{"path", "https://x\n"}}, "cannot be opened"},
      {{{"path", "/usr/bin/xterm"}}, "cannot be opened"},
      {{{"path", 5}}, "invalid argument `path`"},
      {nlohmann::json::object(), "invalid argument `path`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Answer a = call_open(*plugin, c.args);
    ASSERT_FALSE(a.resolved);
    ASSERT_TRUE(a.value.is_string());
    EXPECT_NE(a.value.get<std::string>().find(c.error_part), std::string::npos) << a.value;
  }
  // Gives a wrongly launched handler time to write a record before checking that none exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(handler().no_records());
}

// The opener the plugin uses is the one other link openers call directly.
TEST_F(ShellOpen, TheSystemOpenerAloneHandsOverTheTextOrRefusesANul) {
  const std::string link = "https://example.com/opener?x=1&y=2";
  const Status opened = open_with_system(link);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto record = handler().next_record(std::chrono::seconds(30));
  ASSERT_TRUE(record.has_value()) << "the handler did not run";
  EXPECT_EQ(*record, (std::vector<std::string>{"1", link}));

  // 23 bytes, the embedded NUL included. The plain function and the opener object refuse it with
  // the same message.
  for (const Status& refused : {open_with_system(std::string("https://example.com/a\0b", 23)),
                                system_opener()->open(std::string("https://example.com/a\0b", 23))}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot open the link: it holds a NUL character");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(handler().no_records());
}

// An operation the plugin does not know is answered as a rejection. The page script refers to the
// open command and to "_blank" targets.
TEST(ShellPlugin, UnknownOperationAndPageScript) {
  auto plugin = init();
  auto promise = std::make_shared<std::promise<Answer>>();
  fw::Invoke inv;
  inv.command = "fw:shell:execute";
  inv.responder = std::make_shared<fw::Responder>([promise](bool ok, std::string text) {
    promise->set_value({ok, nlohmann::json::parse(text)});
  });
  plugin->handle("execute", inv);
  Answer a = promise->get_future().get();
  EXPECT_FALSE(a.resolved);
  std::string_view s = page_script();
  EXPECT_NE(s.find("fw:shell:open"), std::string_view::npos);
  EXPECT_NE(s.find("_blank"), std::string_view::npos);
}

}  // namespace
}  // namespace fw::shell
