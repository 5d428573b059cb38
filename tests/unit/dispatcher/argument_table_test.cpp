// The command table's argument kinds are what the dispatcher reads: the same
// invoke is accepted or refused as a table entry says, and the reader's kinds
// each take exactly their JSON values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "commands/open_url.h"
#include "commands/proxy_fetch.h"
#include "commands/save_request.h"
#include "dispatcher.h"
#include "fw/args.h"
#include "test_app.h"

namespace velloom {
namespace {

using json = nlohmann::json;
using testing::AnswerLog;
using testing::TestApp;

// An address the commands refuse. With the shipped table, proxy_fetch reads its arguments and then
// answers kRefused, so that answer shows every argument was read and the command itself ran.
constexpr const char* kElsewhere = "https://elsewhere.example/";

// Runs one invoke of `spec` through the dispatcher and returns its one answer.
AnswerLog::Answer run(TestApp& app, const CommandSpec& spec, const json& payload) {
  // The log is handed its own shared pointer through sink(log), so it stays alive for as long as
  // the responder can still write to it.
  auto log = std::make_shared<AnswerLog>();
  fw::Invoke invoke;
  invoke.command = std::string(spec.name);
  invoke.payload = fw::InvokeBody::from_json(payload);
  invoke.app = app.handle();
  invoke.responder = std::make_shared<fw::Responder>(log->sink(log));
  detail::handle_command(spec, invoke);
  invoke = fw::Invoke();  // released: an unanswered invoke shows as a second answer
  // Exactly one answer is expected. None means the dispatcher never answered; two means it
  // answered and the invoke was also dropped.
  EXPECT_EQ(log->wait_for(1), 1u);
  auto answers = log->answers();
  // When nothing arrived, this returns an empty rejected answer so the caller's comparisons fail
  // instead of indexing an empty vector.
  return answers.empty() ? AnswerLog::Answer{false, ""} : answers[0];
}

// Builds the reader's exact rejection text for `key` of `command`, dumped as JSON because answers
// carry their payload as JSON text. For example, ("open_url", "url", "missing required key url")
// becomes that message as a quoted JSON string.
std::string arg_error(const char* command, const char* key, const std::string& reason) {
  return json(fw::args::argument_error_text(command, key, reason)).dump();
}

// The text the dispatcher gives when an entry's argument kind cannot be stored in the command's
// request record. The probe invoke carries only the command name.
std::string unfit(const char* command, const ArgSpec& spec) {
  fw::Invoke probe;
  probe.command = command;
  return json(fw::args::detail::unfit_argument_text(probe, spec)).dump();
}

// The refusal a command answers for kElsewhere, as JSON text. Matching it means the arguments
// passed the reader.
const std::string kRefused = json(std::string("该地址不在允许列表: ") + kElsewhere).dump();

TEST(ArgumentTable, ChangingAKindChangesWhatTheDispatcherAccepts) {
  using K = ArgKind;
  // This payload passes the shipped proxy_fetch entry, whose answer is kRefused. Each variant
  // below changes one key: a null body, a binary flag, or no headers.
  const json fetch = {{"url", kElsewhere}, {"method", "GET"}, {"headers", json::object()}};
  json fetch_null_body = fetch;
  fetch_null_body["body"] = nullptr;
  json fetch_binary = fetch;
  fetch_binary["binary"] = true;
  json fetch_no_headers = fetch;
  fetch_no_headers.erase("headers");

  // Each case runs one payload twice. The first run uses the shipped entry and expects with_table;
  // the second uses a copy whose args are replaced by `changed` and expects with_change.
  struct Case {
    const char* what;
    const char* command;
    std::vector<ArgSpec> changed;  // the entry's arguments after the change
    json payload;
    std::string with_table, with_change;  // the rejection texts, as JSON
  };
  // The last case shows that the first missing key in table order rejects. Its payload has only
  // dataBase64, so the shipped entry names dir, while the reordered entry reads name first and
  // names name.
  const std::vector<Case> cases = {
      {"body made required: an invoke without it is refused",
       "proxy_fetch",
       {{"url", K::RequiredText},
        {"method", K::RequiredText},
        {"headers", K::RequiredTextMap},
        {"body", K::RequiredText},
        {"binary", K::OptionalBool}},
       fetch,
       kRefused,
       arg_error("proxy_fetch", "body", "missing required key body")},
      {"body made required: null is no longer none",
       "proxy_fetch",
       {{"url", K::RequiredText},
        {"method", K::RequiredText},
        {"headers", K::RequiredTextMap},
        {"body", K::RequiredText},
        {"binary", K::OptionalBool}},
       fetch_null_body,
       kRefused,
       arg_error("proxy_fetch", "body", "expected a string, got null")},
      {"headers left out of the table: no longer read",
       "proxy_fetch",
       {{"url", K::RequiredText}, {"method", K::RequiredText}, {"body", K::OptionalText}},
       fetch_no_headers,
       arg_error("proxy_fetch", "headers", "missing required key headers"),
       kRefused},
      {"binary read as text: the request record cannot hold it",
       "proxy_fetch",
       {{"url", K::RequiredText},
        {"method", K::RequiredText},
        {"headers", K::RequiredTextMap},
        {"body", K::OptionalText},
        {"binary", K::OptionalText}},
       fetch_binary,
       kRefused,
       unfit("proxy_fetch", {"binary", K::OptionalText})},
      {"url made optional: a plain text member cannot hold none",
       "open_url",
       {{"url", K::OptionalText}},
       json::object(),
       arg_error("open_url", "url", "missing required key url"),
       unfit("open_url", {"url", K::OptionalText})},
      {"reading order changed: the first missing key in the new order is named",
       "save_backup_file",
       {{"name", K::RequiredText}, {"dir", K::RequiredText}, {"dataBase64", K::RequiredText}},
       {{"dataBase64", "AA=="}},
       arg_error("save_backup_file", "dir", "missing required key dir"),
       arg_error("save_backup_file", "name", "missing required key name")},
  };

  // One app serves every run. Each run releases its invoke before the next starts.
  TestApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An ASSERT inside the loop ends the whole test, not just the current case.
    const CommandSpec* entry = find_command(c.command);
    ASSERT_NE(entry, nullptr);
    const AnswerLog::Answer as_is = run(app, *entry, c.payload);
    EXPECT_FALSE(as_is.resolved);
    EXPECT_EQ(as_is.json_text, c.with_table);

    // The copy keeps every other field of the entry and takes only the new argument list, so the
    // shipped table is left as it is.
    CommandSpec changed = *entry;
    changed.args = c.changed;
    const AnswerLog::Answer after = run(app, changed, c.payload);
    EXPECT_FALSE(after.resolved);
    EXPECT_EQ(after.json_text, c.with_change);
  }
}

// Every entry of the shipped table can be read into its command's record, so
// the check that refuses a mismatched entry never fires in the program.
TEST(ArgumentTable, EveryEntryFitsItsRequestRecord) {
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    switch (spec.id) {
      case CommandId::OpenUrl:
        // fits compares the entry's argument kinds with the record's field list. The "binary read
        // as text" and "url made optional" cases show what the dispatcher answers when they do not
        // fit.
        EXPECT_TRUE(fw::args::fits<OpenUrlRequest>(spec.args, kOpenUrlRequestFields));
        break;
      case CommandId::ProxyFetch:
        EXPECT_TRUE(fw::args::fits<ProxyRequest>(spec.args, kProxyRequestFields));
        break;
      // Both save commands share SaveFileRequest, so both entries must fit the same field list.
      case CommandId::SaveImageTo:
      case CommandId::SaveBackupFile:
        EXPECT_TRUE(fw::args::fits<SaveFileRequest>(spec.args, kSaveFileRequestFields));
        break;
      case CommandId::PickDirectory:
      case CommandId::GetDownloadDir:
      case CommandId::DefaultBackupDir:
        // Commands without a request record must declare no arguments at all.
        EXPECT_TRUE(spec.args.empty());
        break;
    }
  }
}

// Each kind against the JSON values the page could send: the value read, or
// the reason of the argument error.
TEST(ArgumentReader, EachKindTakesItsOwnValues) {
  using K = fw::args::Kind;
  using V = fw::args::Value;
  // Each case reads the key "k" with one kind, from a payload that also holds an unrelated key.
  struct Case {
    K kind;
    std::optional<json> sent;  // nullopt: the key is absent
    std::optional<V> read;     // nullopt: an error with `reason`
    std::string reason;
  };
  // A channel is sent as an object holding a __channel__ number. The cases below refuse both an
  // object holding -1 and a bare 7.
  const json channel = json::parse(R"({"__channel__": 7})");
  // RequiredUint32 takes 0 and 4294967295, but refuses 4294967296, -1, the float 1.0 and the
  // largest uint64, all with one reason. OptionalText reads absent and null alike as none, while
  // OptionalJson keeps a null as a present null value.
  const std::vector<Case> cases = {
      {K::RequiredText, json(""), V(std::string()), ""},
      {K::RequiredText, std::nullopt, std::nullopt, "missing required key k"},
      {K::RequiredText, json(nullptr), std::nullopt, "expected a string, got null"},
      {K::RequiredText, json(1), std::nullopt, "expected a string, got a number"},
      {K::RequiredTextMap, json::object({{"a", "b"}}), V(std::map<std::string, std::string>{{"a", "b"}}), ""},
      {K::RequiredTextMap, json(nullptr), std::nullopt, "expected an object of strings, got null"},
      {K::RequiredTextMap, json::object({{"a", 1}}), std::nullopt,
       "member a: expected a string, got a number"},
      {K::OptionalText, std::nullopt, V(std::optional<std::string>()), ""},
      {K::OptionalText, json(nullptr), V(std::optional<std::string>()), ""},
      {K::OptionalText, json("x"), V(std::optional<std::string>("x")), ""},
      {K::OptionalText, json(false), std::nullopt, "expected a string or null, got a boolean"},
      {K::OptionalBool, json(nullptr), V(std::optional<bool>()), ""},
      {K::OptionalBool, json(true), V(std::optional<bool>(true)), ""},
      {K::OptionalBool, json("true"), std::nullopt, "expected a boolean or null, got a string"},
      {K::OptionalNumber, json(2.5), V(std::optional<double>(2.5)), ""},
      {K::OptionalNumber, json(-3), V(std::optional<double>(-3)), ""},
      {K::OptionalNumber, std::nullopt, V(std::optional<double>()), ""},
      {K::OptionalNumber, json("5"), std::nullopt, "expected a number or null, got a string"},
      {K::RequiredUint32, json(0), V(std::uint32_t{0}), ""},
      {K::RequiredUint32, json(4294967295u), V(std::uint32_t{4294967295u}), ""},
      {K::RequiredUint32, json(4294967296u), std::nullopt,
       "expected an integer from 0 to 4294967295, got a number"},
      {K::RequiredUint32, json(-1), std::nullopt, "expected an integer from 0 to 4294967295, got a number"},
      {K::RequiredUint32, json(1.0), std::nullopt, "expected an integer from 0 to 4294967295, got a number"},
      {K::RequiredUint32, json(18446744073709551615u), std::nullopt,
       "expected an integer from 0 to 4294967295, got a number"},
      {K::RequiredUint32, std::nullopt, std::nullopt, "missing required key k"},
      {K::OptionalJson, std::nullopt, V(std::optional<json>()), ""},
      {K::OptionalJson, json(nullptr), V(std::optional<json>(json(nullptr))), ""},
      {K::OptionalJson, json::array({1}), V(std::optional<json>(json::array({1}))), ""},
      {K::OptionalChannel, channel, V(std::optional<std::uint64_t>(7)), ""},
      {K::OptionalChannel, json(nullptr), V(std::optional<std::uint64_t>()), ""},
      {K::OptionalChannel, json::object({{"__channel__", -1}}), std::nullopt,
       "expected a channel, got an object"},
      {K::OptionalChannel, json(7), std::nullopt, "expected a channel, got a number"},
  };
  // The loop uses an index so SCOPED_TRACE can name a failing case by its position.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    fw::Invoke invoke;
    invoke.command = "cmd";
    // The "other" key keeps the payload a non-empty object, so an absent "k" is missing among real
    // named arguments.
    json payload = json::object({{"other", 1}});
    if (c.sent) payload["k"] = *c.sent;
    invoke.payload = fw::InvokeBody::from_json(payload);
    // The result holds either the Value or the error text, and ok() tells which.
    auto got = fw::args::read(invoke, {"k", c.kind});
    if (c.read) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(*got == *c.read);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), fw::args::argument_error_text("cmd", "k", c.reason));
      // A reason of the entry's own replaces the kind's.
      auto own = fw::args::read(invoke, {"k", c.kind, "expected a handle"});
      ASSERT_FALSE(own.ok());
      EXPECT_EQ(own.error(), fw::args::argument_error_text("cmd", "k", "expected a handle"));
    }
    // A raw payload has no named arguments, whatever the kind.
    invoke.payload = fw::InvokeBody::from_raw({'{', '}'});
    auto raw = fw::args::read(invoke, {"k", c.kind, "expected a handle"});
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(),
              fw::args::argument_error_text("cmd", "k", "the payload is raw bytes, not named arguments"));
  }
}

}  // namespace
}  // namespace velloom
