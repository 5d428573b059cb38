// The program's own updater key: a build given no key has none and refuses
// every check before any request, and the test key (whose secret lies in the
// source tree) is not in the built program.
#include <gtest/gtest.h>

#include <velloom/test/tls_server.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app_config.h"
#include "app_fixture.h"
#include "fw/updater/updater.h"
#include "test_support.h"

namespace {

using namespace updater_test;
using json = nlohmann::json;

const bool kBuiltWithoutKey = std::string(VELLOOM_UPDATER_PUBKEY).empty();

TEST(ProductUpdaterKey, ABuildWithoutAKeyRefusesChecksBeforeAnyRequest) {
  json plugins = velloom::app_config().plugins;
  EXPECT_EQ(plugins["updater"]["pubkey"], VELLOOM_UPDATER_PUBKEY);
  if (!kBuiltWithoutKey) GTEST_SKIP() << "this build was given a key";

  std::string why;
  auto ca = velloom::test::TestCa::create({"updates.test"}, &why);
  ASSERT_NE(ca, nullptr) << why;
  velloom::test::TlsServer server(*ca, [](const velloom::test::HttpRequest&) {
    velloom::test::HttpReply r;
    r.body = R"({"version":"9.0.0","url":"https://updates.test/p.exe","signature":"s"})";
    return r;
  });
  ASSERT_TRUE(server.ok()) << server.error();
  // The product's settings with only the endpoint pointed at the test server.
  plugins["updater"]["endpoints"] = json::array({"https://updates.test/updates/latest.json"});
  TestApp app(plugins);
  auto plugin = fw::updater::UpdaterBuilder().build();
  fw::updater::TestHooks hooks;
  hooks.ca_file = ca->ca_file();
  hooks.connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(server.port())};
  dynamic_cast<fw::updater::UpdaterPlugin&>(*plugin).set_test_hooks(hooks);
  auto f = app.call(*plugin, "check", {{"timeout", 20000}});
  auto a = TestApp::wait(f, std::chrono::seconds(60));
  ASSERT_TRUE(a && !a->resolved) << (a ? a->value.dump() : "no answer");
  EXPECT_EQ(a->value, "Updater does not have a public key set.");
  EXPECT_EQ(server.accepted_connections(), 0u);
}

TEST(ProductUpdaterKey, TheProgramDoesNotHoldTheTestKey) {
  const std::string test_key_b64 = TEST_PUBKEY;
  if (test_key_b64 == VELLOOM_UPDATER_PUBKEY) GTEST_SKIP() << "this build was given the test key";
  const std::string program = read_file(PROGRAM_FILE);
  ASSERT_GT(program.size(), 100000u) << PROGRAM_FILE;
  // Neither the base64 of the key file nor the key line inside it.
  const std::string file_text = read_file(fs::path(VELLOOM_SOURCE_DIR) / "tools/test_keys/updater_test.pub");
  const std::string key_line = file_text.substr(file_text.find('\n') + 1, 56);
  ASSERT_EQ(base64(file_text), test_key_b64);
  for (const std::string& needle : {test_key_b64, key_line}) {
    EXPECT_EQ(std::search(program.begin(), program.end(), needle.begin(), needle.end()), program.end())
        << needle;
  }
}

}  // namespace
