/*
 * Drives the dispatcher end to end through a test app, checking which command names are handled
 * and how arguments and answers come out. Names outside the table get the framework's not-found
 * rejection, and calling the handler directly returns false without answering. Required text
 * arguments are read in table order and the first failure rejects; payloads without named
 * arguments fail reading, while argument-less commands ignore the payload. The fixture gives each
 * test a temporary home with its own XDG folders and swaps the platform folder picker for a hook
 * that counts calls and returns picked_. The final test races resolve against reject_text on one
 * Responder.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "command_table.h"
#include "fw/args.h"
#include "platform/folder_picker.h"
#include "temp_dir.h"
#include "test_app.h"

namespace velloom {
namespace {

using testing::AnswerLog;
using testing::TempDir;
using testing::TestApp;
using json = nlohmann::json;

// The rejection an invoke gets when it is released unanswered. only_answer and the proxy test
// treat it as a failure.
constexpr const char* kDropped = "\"invoke dropped without an answer\"";

// A home folder with its own XDG user directories, and no URL handler
// anywhere the desktop would look for one.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // user-dirs.dirs refers to $HOME, which SetUp points at tmp_/home, so downloads() and
    // backup_dir() resolve inside the temporary folder.
    tmp_.write("config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/下载 dl\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // Only home and data are created; the download and documents folders named above do not exist.
    // RequiredTextArguments later checks that the download folder is still absent.
    std::filesystem::create_directories(tmp_.sub("home"));
    std::filesystem::create_directories(tmp_.sub("data"));
    // Overwrite is 1, so the runner's own values are replaced. Both XDG_DATA_HOME and
    // XDG_DATA_DIRS point at the empty data folder, so no desktop entry can supply a URL handler.
    setenv("HOME", tmp_.sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
    setenv("XDG_DATA_HOME", tmp_.sub("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", tmp_.sub("data").c_str(), 1);
    // picks_ lets a test assert how many times the picker was shown, including never.
    picks_ = 0;
    // The hook records the title and returns whatever picked_ holds at call time. nullopt stands
    // for a cancelled dialog, which FolderCommands expects to be answered as null.
    platform::set_folder_picker_hook_for_testing(
        [this](const std::string& title) -> std::optional<std::string> {
          ++picks_;
          last_title_ = title;
          return picked_;
        });
  }
  // Clearing the hook keeps this fixture's lambda, which captures `this`, from outliving the test.
  void TearDown() override { platform::set_folder_picker_hook_for_testing(nullptr); }

  std::string downloads() const { return tmp_.sub("home") + "/下载 dl"; }
  std::string backup_dir() const { return tmp_.sub("home") + "/Docs/墨屿鹿备份"; }

  // The one answer of a released invoke.
  static AnswerLog::Answer only_answer(const std::shared_ptr<AnswerLog>& log) {
    // EXPECT is used rather than ASSERT, since ASSERT cannot return a value; on failure the caller
    // gets an empty rejected answer.
    auto answers = log->answers();
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {false, ""};
    // A dropped invoke still counts as one answer in the log, so its text is checked separately.
    EXPECT_NE(answers[0].json_text, kDropped);
    return answers[0];
  }

  static std::string rejection_text(const AnswerLog::Answer& a) {
    EXPECT_FALSE(a.resolved) << a.json_text;
    // Passing false turns off exceptions, so malformed JSON yields a discarded value and fails the
    // is_string check instead of throwing.
    json v = json::parse(a.json_text, nullptr, false);
    EXPECT_TRUE(v.is_string()) << a.json_text;
    return v.is_string() ? v.get<std::string>() : std::string();
  }

  TempDir tmp_;
  TestApp app_;
  std::atomic<int> picks_{0};
  std::string last_title_;
  std::optional<std::string> picked_;
};

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  // Near-misses of table names: case changes, spaces, extra or missing characters, a hyphen, a
  // trailing newline, an embedded NUL and a prefix. The 15-byte construction keeps the \0 that a
  // plain literal would cut off, so matching must be exact byte for byte.
  const std::string names[] = {
      "Open_url",
      "OPEN_URL",
      "open_URL",
      " open_url",
      "open_url ",
      "open_urlx",
      "open_ur",
      "",
      "Pick_directory",
      " pick_directory",
      "pick_directory ",
      "pick_directoryy",
      "pick-directory",
      "pick_directory\n",
      std::string("pick_directory\0", 15),
      "get_download_Dir",
      "default_backup_dir_",
      "save_image",
      "proxy_fetch2",
      "PROXY_FETCH",
      "app:open_url",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(json(name).dump());
    auto answer = only_answer(app_.call_json(name, json::object()));
    // Through the app, a wrong name gets the not-found rejection. Called directly,
    // app_invoke_handler returns false and leaves the responder unanswered, so the rejection comes
    // from the caller of the handler.
    EXPECT_EQ(rejection_text(answer), fw::command_not_found_text(name));
    fw::Invoke direct;
    direct.command = name;
    direct.responder = std::make_shared<fw::Responder>([](bool, std::string) {});
    EXPECT_FALSE(app_invoke_handler(direct));
    EXPECT_FALSE(direct.responder->answered());
  }
  // No near-miss of pick_directory reached the folder picker.
  EXPECT_EQ(picks_, 0);
}

TEST_F(DispatcherTest, EveryNameOfTheTableIsHandled) {
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    // Every command is called with an empty object. Any answer other than not-found, even an
    // argument error, shows the name was routed.
    auto log = app_.call_json(std::string(spec.name), json::object());
    ASSERT_EQ(log->wait_for(1), 1u);
    EXPECT_NE(log->answers()[0].json_text, json(fw::command_not_found_text(std::string(spec.name))).dump());
  }
}

// The argument rules of the synchronous commands: table order, required
// texts, the first error rejects.
struct ArgCase {
  const char* command;
  json payload;
  const char* failing_key;  // nullptr: the arguments are read
};

TEST_F(DispatcherTest, RequiredTextArguments) {
  // Every JSON type except a string is refused as required text, including an object that itself
  // holds a url.
  const json bad_values[] = {nullptr,
                             0,
                             1.5,
                             -3,
                             true,
                             false,
                             json::array(),
                             json::array({"x"}),
                             json::object(),
                             json::object({{"url", "https://a.example/"}})};
  // "URL", "url " and "database64" show that keys match exactly. The save cases fix
  // save_image_to's order as dir, name, dataBase64, and the last case reports dir even though name
  // and dataBase64 are not texts.
  std::vector<ArgCase> cases = {
      {"open_url", json::object(), "url"},
      {"open_url", {{"URL", "https://a.example/"}}, "url"},
      {"open_url", {{"url ", "https://a.example/"}}, "url"},
      {"save_image_to", json::object(), "dir"},
      {"save_image_to", {{"name", "a.png"}, {"dataBase64", "AA=="}}, "dir"},
      {"save_image_to", {{"dir", "x"}, {"dataBase64", "AA=="}}, "name"},
      {"save_image_to", {{"dir", "x"}, {"name", "a.png"}}, "dataBase64"},
      {"save_image_to", {{"dir", "x"}, {"name", "a.png"}, {"database64", "AA=="}}, "dataBase64"},
      {"save_backup_file", {{"dir", "x"}, {"name", "b.json"}}, "dataBase64"},
      {"save_backup_file", {{"name", 1}, {"dataBase64", 2}}, "dir"},
  };
  for (const json& bad : bad_values) {
    cases.push_back({"open_url", {{"url", bad}}, "url"});
    cases.push_back({"save_image_to", {{"dir", bad}, {"name", "a.png"}, {"dataBase64", "AA=="}}, "dir"});
    // An empty dir is accepted as text, so name, the next key, is reported even though dataBase64
    // is bad too.
    cases.push_back({"save_image_to", {{"dir", ""}, {"name", bad}, {"dataBase64", bad}}, "name"});
    cases.push_back({"save_backup_file", {{"dir", "d"}, {"name", "n"}, {"dataBase64", bad}}, "dataBase64"});
  }
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
    std::filesystem::path out = tmp_.sub("out");
    auto answer = only_answer(app_.call_json(c.command, c.payload));
    std::string text = rejection_text(answer);
    // The rejection names both the key and the command in backticks.
    EXPECT_NE(text.find(std::string("`") + c.failing_key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
    fw::Invoke probe;
    probe.command = c.command;
    probe.payload = fw::InvokeBody::from_json(c.payload);
    // required_string on the same payload must give the identical text, so the dispatcher's
    // rejection is exactly the reader's first error.
    auto expected = fw::args::required_string(probe, c.failing_key);
    ASSERT_FALSE(expected.ok());
    EXPECT_EQ(text, expected.error());
  }
  // No failed save created the download folder.
  EXPECT_FALSE(std::filesystem::exists(downloads()));
}

TEST_F(DispatcherTest, PayloadsWithoutNamedArguments) {
  // Raw bytes, even ones spelling a JSON object, and JSON null, arrays, strings, numbers and
  // booleans: none of them carries named arguments.
  const fw::InvokeBody payloads[] = {
      fw::InvokeBody::from_raw({}),
      fw::InvokeBody::from_raw({'{', '"', 'u', 'r', 'l', '"', ':', '"', 'h', '"', '}'}),
      fw::InvokeBody::from_json(nullptr),
      fw::InvokeBody::from_json(json::array({"https://a.example/"})),
      fw::InvokeBody::from_json("https://a.example/"),
      fw::InvokeBody::from_json(42),
      fw::InvokeBody::from_json(true),
  };
  for (const fw::InvokeBody& body : payloads) {
    SCOPED_TRACE(body.is_raw() ? "raw" : body.json().dump());
    for (const char* command : {"open_url", "save_image_to", "save_backup_file"}) {
      // The first key in table order is the one reported: url for open_url, dir for both saves.
      std::string first_key = command == std::string("open_url") ? "url" : "dir";
      std::string text = rejection_text(only_answer(app_.call(command, body)));
      fw::Invoke probe;
      probe.command = command;
      probe.payload = body;
      EXPECT_EQ(text, fw::args::required_string(probe, first_key).error());
      EXPECT_NE(text.find("`" + first_key + "`"), std::string::npos) << text;
    }
    // Commands without arguments do not look at the payload.
    auto dl = only_answer(app_.call("get_download_dir", body));
    EXPECT_TRUE(dl.resolved);
    EXPECT_EQ(dl.json_text, json(downloads()).dump());
    auto backup = only_answer(app_.call("default_backup_dir", body));
    EXPECT_EQ(backup.json_text, json(backup_dir()).dump());
    // With picked_ set, pick_directory resolves with "/picked" whatever the payload is.
    picked_ = "/picked";
    auto pick = only_answer(app_.call("pick_directory", body));
    EXPECT_EQ(pick.json_text, "\"/picked\"");
  }
}

TEST_F(DispatcherTest, OpenUrlAnswersBooleansAndIgnoresExtraKeys) {
  struct Case {
    json payload;
    const char* answer;
  };
  // With no URL handler available, even https addresses answer false. The answer is always a
  // resolved boolean, and extra keys such as a null dir do not cause an argument error.
  const Case cases[] = {
      {{{"url", ""}}, "false"},
      {{{"url", "ftp://files.example/a"}}, "false"},
      {{{"url", "https://a.example/?a=1&b=2"}}, "false"},
      {{{"url", "HTTPS://a.example/"}}, "false"},
      {{{"url", "mailto:someone@example.com"}}, "false"},
      {{{"url", "file:///etc/passwd"}, {"extra", 1}, {"dir", nullptr}}, "false"},
      {{{"url", "https://a.example/%20"}, {"url2", "https://b.example/"}}, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto answer = only_answer(app_.call_json("open_url", c.payload));
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json_text, c.answer);
  }
}

TEST_F(DispatcherTest, FolderCommands) {
  // The download folder comes from XDG_DOWNLOAD_DIR with $HOME expanded, and the extra key is
  // ignored.
  EXPECT_EQ(only_answer(app_.call_json("get_download_dir", {{"x", 1}})).json_text, json(downloads()).dump());
  EXPECT_EQ(only_answer(app_.call_json("default_backup_dir", json::object())).json_text,
            json(backup_dir()).dump());

  // nullopt stands for a cancelled dialog, which resolves with null. The page's title is ignored,
  // and the picker receives the command's fixed title.
  picked_ = std::nullopt;
  auto cancelled = only_answer(app_.call_json("pick_directory", {{"title", "ignored"}}));
  EXPECT_TRUE(cancelled.resolved);
  EXPECT_EQ(cancelled.json_text, "null");
  EXPECT_EQ(last_title_, "选择历史备份目录");

  // A path with spaces and non-ASCII characters comes back unchanged as a JSON string.
  picked_ = "/home/u/备份 文件夹";
  auto chosen = only_answer(app_.call_json("pick_directory", json::object()));
  EXPECT_TRUE(chosen.resolved);
  EXPECT_EQ(chosen.json_text, json("/home/u/备份 文件夹").dump());
  // The count is two, one per pick_directory call.
  EXPECT_EQ(picks_, 2);
}

TEST_F(DispatcherTest, SaveCommandsRunWithTheirArguments) {
  std::string dir = tmp_.sub("saved");
  std::filesystem::create_directories(dir);
  for (const char* command : {"save_image_to", "save_backup_file"}) {
    SCOPED_TRACE(command);
    std::string name = std::string(command) + ".bin";
    // The keys are given out of table order and with an extra key. The answer is the written
    // file's path, and the file must hold the decoded bytes "hello".
    auto answer = only_answer(
        app_.call_json(command, {{"name", name}, {"dataBase64", "aGVsbG8="}, {"dir", dir}, {"extra", true}}));
    ASSERT_TRUE(answer.resolved) << answer.json_text;
    json path = json::parse(answer.json_text);
    ASSERT_TRUE(path.is_string());
    std::ifstream in(path.get<std::string>(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "hello");
  }
  // An empty folder text passes the dispatcher; the command decides.
  auto empty_dir =
      only_answer(app_.call_json("save_image_to", {{"dir", ""}, {"name", "e.png"}, {"dataBase64", ""}}));
  // Either outcome is allowed, but a rejection must not come from argument reading.
  if (!empty_dir.resolved) {
    EXPECT_EQ(rejection_text(empty_dir).find("invalid argument"), std::string::npos);
  }
}

TEST_F(DispatcherTest, ProxyFetchIsHandledAtOnceAndAnsweredByItsTask) {
  // A single worker thread. The blocker spawned next holds it until release, so no task that
  // proxy_fetch starts can run before then.
  TestApp one_worker(fw::system_path_resolver(), 1);
  std::latch release(1);
  std::atomic<bool> blocker_ran{false};
  one_worker.runtime().spawn([&] {
    blocker_ran = true;
    release.wait();
  });
  std::vector<std::shared_ptr<AnswerLog>> logs;
  const json payloads[] = {json::object(),
                           {{"url", "https://a.example/"}, {"method", "GET"}, {"headers", nullptr}}};
  for (const json& p : payloads) {
    fw::Invoke direct;
    direct.command = "proxy_fetch";
    direct.payload = fw::InvokeBody::from_json(p);
    direct.app = one_worker.handle();
    auto log = std::make_shared<AnswerLog>();
    direct.responder = std::make_shared<fw::Responder>(log->sink(log));
    fw::ResponderPtr keep = direct.responder;
    // The handler returns true at once without answering, leaving the answer to the queued task.
    // Each payload is queued twice, once directly and once through call_json.
    EXPECT_TRUE(app_invoke_handler(direct));
    EXPECT_FALSE(keep->answered());
    logs.push_back(log);
    logs.push_back(one_worker.call_json("proxy_fetch", p));
  }
  // While the worker is blocked no log has an answer, even for the empty payload, so proxy_fetch's
  // arguments are read inside its task.
  for (const auto& log : logs) EXPECT_EQ(log->count(), 0u);
  release.count_down();
  for (const auto& log : logs) {
    ASSERT_EQ(log->wait_for(1), 1u);
    auto answer = log->answers()[0];
    // Both payloads end in a string rejection for their arguments, never in the dropped-invoke
    // text.
    EXPECT_FALSE(answer.resolved);
    EXPECT_NE(answer.json_text, kDropped);
    EXPECT_TRUE(json::parse(answer.json_text).is_string()) << answer.json_text;
  }
}

TEST(ResponderTest, TwoRacingAnswersReachThePageOnce) {
  // Repeating 200 rounds, each started together by the latch, gives the race many chances to
  // interleave.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> sink_calls{0};
    auto responder = std::make_shared<fw::Responder>([&](bool, std::string) { ++sink_calls; });
    std::latch start(2);
    std::atomic<int> won{0};
    std::thread a([&] {
      start.arrive_and_wait();
      if (responder->resolve(json(true))) ++won;
    });
    std::thread b([&] {
      start.arrive_and_wait();
      if (responder->reject_text("late")) ++won;
    });
    a.join();
    b.join();
    // Exactly one of resolve and reject_text reports success.
    EXPECT_EQ(won, 1);
    responder.reset();
    // After both threads join and the last reference is gone, the sink has run exactly once. So
    // neither the losing call nor destruction sent a second answer.
    EXPECT_EQ(sink_calls, 1);
  }
}

}  // namespace
}  // namespace velloom
