// The page scripts of the updater and the shell-open plugins in the real web
// view: the page checks for an update on a real HTTPS server, downloads and
// installs it with progress on a channel, releases a handle, and opens
// target="_blank" links through the desktop's default handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <velloom/test/link_recorder.h>
#include <velloom/test/tls_server.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "e2e_support.h"
#include "fw/shell/shell.h"
#include "fw/updater/manifest.h"
#include "fw/updater/updater.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace updater_test;

// Every URL the page fetches names this host; the test CA is made for it and the connect_to hook
// in SetUp sends its port 443 to the local TLS server.
const std::string kHost = "updates.test";

// Takes the place of launching an installer: each command is stored and reported as started, so
// the tests can read back what would have run.
class RecordingStarter : public fw::updater::InstallerStarter {
 public:
  fw::Status start(const fw::updater::InstallerCommand& command) override {
    // Both members take the same lock, so a record and a read never interleave.
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    return fw::ok_status();
  }
  std::vector<fw::updater::InstallerCommand> commands() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can index and iterate it after the lock is released.
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<fw::updater::InstallerCommand> commands_;
};

class UpdaterPageTest : public velloom::e2e::AppTest {
 protected:
  static void SetUpTestSuite() {
    // A private home with a recording handler for the link schemes, set
    // before GTK and GIO read the environment.
    root_ = new velloom::e2e::HomeFolder("updater-e2e");
    fs::path root = root_->path();
    recorder_ = new velloom::test::LinkRecorder(root_->data(), root_->config(), root / "out",
                                                {"https", "mailto", "ftp"});
    root_->apply();
    // Points the session bus at a path inside the private home, so the test does not reach the
    // session bus of the user running it.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    // Turns off GTK's accessibility bridge, which would otherwise look for its own bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string why;
    // The CA lives for the whole suite as a raw pointer released from the returned owner and
    // deleted in TearDownTestSuite; on failure `why` carries the reason and the assertion ends the
    // suite setup.
    ca_ = velloom::test::TestCa::create({kHost}, &why).release();
    ASSERT_NE(ca_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation.
    delete ca_;
    delete recorder_;
    delete root_;
  }

  void SetUp() override {
    // Replies are looked up by the exact request target; any target that was never routed gets
    // 404. The lock matches route(), which tests call while the server may be answering.
    server_ = std::make_unique<velloom::test::TlsServer>(*ca_, [this](const velloom::test::HttpRequest& r) {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(r.target);
      if (it != routes_.end()) return it->second;
      velloom::test::HttpReply none;
      none.status = 404;
      return none;
    });
    ASSERT_TRUE(server_->ok()) << server_->error();
    // The updater's temporary folder sits inside this test's own work folder.
    temp_root_ = work_.path() / "tmp";
    fs::create_directories(temp_root_);
    starter_ = std::make_shared<RecordingStarter>();

    // The plugin configuration has to be edited before start_app, which takes the context by
    // value.
    fw::AppContext ctx = velloom::build_app_context(velloom::make_embedded_assets());
    // The product's configuration with the test key; the endpoint points at
    // the test server.
    ctx.config.plugins["updater"]["endpoints"] = json::array({"https://" + kHost + "/updates/latest.json"});
    ctx.config.plugins["updater"]["pubkey"] = TEST_PUBKEY;
    auto updater = fw::updater::UpdaterBuilder().build();
    fw::updater::TestHooks hooks;
    // Makes the updater's HTTPS client trust the test CA.
    hooks.ca_file = ca_->ca_file();
    hooks.connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(server_->port())};
    // The updater starts installers through the recorder instead of running them.
    hooks.starter = starter_;
    hooks.temp_root = temp_root_;
    // With no process arguments, the first test expects the installer parameters to end at /ARGS.
    hooks.process_args = std::vector<std::string>{};
    // A reference dynamic_cast throws std::bad_cast if the builder returns another plugin type.
    dynamic_cast<fw::updater::UpdaterPlugin&>(*updater).set_test_hooks(hooks);
    std::vector<std::unique_ptr<fw::Plugin>> plugins;
    plugins.push_back(fw::shell::init());
    plugins.push_back(std::move(updater));
    start_app(std::move(ctx), std::move(plugins));
  }

  void route(const std::string& target, int status, std::string body) {
    velloom::test::HttpReply r;
    r.status = status;
    r.body = std::move(body);
    std::lock_guard lock(mutex_);
    // Replaces any earlier reply for the same target, which lets a test change the manifest's
    // answer halfway through.
    routes_[target] = std::move(r);
  }

  // A release 1.2.4 whose package is signed with the test key; the manifest's
  // keys are written out of alphabetical order.
  void publish(const std::string& package) {
    fs::path file = work_.path() / "package.bin";
    // The package is written to a file only so that it can be signed; the signature goes
    // base64-encoded into the manifest.
    write_file(file, package);
    KeyPair test_key{fs::path(VELLOOM_SOURCE_DIR) / "tools/test_keys/updater_test.pub", TEST_SECKEY};
    std::string sig = sign_file(test_key, file);
    // ordered_json keeps insertion order, which the first test checks through Object.keys of
    // rawJson.
    nlohmann::ordered_json m = {
        {"version", "1.2.4"},
        {"platforms",
         {{fw::updater::platform_keys(fw::updater::build_platform())[0],
           {{"url", "https://" + kHost + "/pkg/package.bin"}, {"signature", base64(sig)}}}}},
        {"notes", "notes"},
        {"min_version", "1.0.0"}};
    route("/updates/latest.json", 200, m.dump());
    route("/pkg/package.bin", 200, package);
  }

  static velloom::e2e::HomeFolder* root_;
  static velloom::test::LinkRecorder* recorder_;
  static velloom::test::TestCa* ca_;
  TempDir work_;
  fs::path temp_root_;
  std::mutex mutex_;
  std::map<std::string, velloom::test::HttpReply> routes_;
  std::unique_ptr<velloom::test::TlsServer> server_;
  std::shared_ptr<RecordingStarter> starter_;
};
velloom::e2e::HomeFolder* UpdaterPageTest::root_ = nullptr;
velloom::test::LinkRecorder* UpdaterPageTest::recorder_ = nullptr;
velloom::test::TestCa* UpdaterPageTest::ca_ = nullptr;

TEST_F(UpdaterPageTest, CheckDownloadAndInstallFromThePage) {
  // 2 + 200000 = 200002 bytes, the number that both contentLength and the sum of the Progress
  // chunk lengths must equal. The second test's package, which lacks this prefix, is refused as an
  // invalid format.
  const std::string package = "MZ" + std::string(200000, 'i');
  publish(package);
  // downloadAndInstall is started but not awaited, so js() returns the metadata while the download
  // goes on and the channel events collect in window.__events.
  json meta = js(R"(
    const u = await window.__SHELL__.updater.check({timeout: 20000});
    window.__update = u;
    window.__events = [];
    window.__settled = 'no';
    u.downloadAndInstall(ev => window.__events.push(ev), {timeout: 300000})
      .then(() => { window.__settled = 'resolved'; }, () => { window.__settled = 'rejected'; });
    return {version: u.version, currentVersion: u.currentVersion, body: u.body, rid: typeof u.rid,
            raw: u.rawJson.version, rawKeys: Object.keys(u.rawJson)};)");
  EXPECT_EQ(meta, json({{"version", "1.2.4"},
                        {"currentVersion", "1.2.3"},
                        {"body", "notes"},
                        {"rid", "number"},
                        {"raw", "1.2.4"},
                        {"rawKeys", {"version", "platforms", "notes", "min_version"}}}));
  // A successful install ends the application, so the test waits up to 60 s for an exit code.
  ASSERT_TRUE(harness_->pump_until([&] { return harness_->exit_code().has_value(); }, 60000));
  EXPECT_EQ(*harness_->exit_code(), 0);
  ASSERT_EQ(starter_->commands().size(), 1u);
  EXPECT_EQ(starter_->commands()[0].parameters, "/P /UPDATE /R /ARGS");
  EXPECT_TRUE(starter_->commands()[0].file.ends_with("/installer.exe"));
  // Let the page take the queued channel messages.
  ASSERT_TRUE(harness_->pump_until(
      [&] {
        // Polled with a 5 s limit per call until the last event seen by the page is Finished.
        auto r =
            harness_->call_js("main", "return window.__events.length && window.__events.at(-1).event;", 5000);
        return r.ok() && *r == "Finished";
      },
      30000));
  json ev = js(R"(
    const e = window.__events;
    return {first: e[0], last: e[e.length - 1],
            total: e.filter(x => x.event === 'Progress').reduce((s, x) => s + x.data.chunkLength, 0),
            settled: window.__settled};)");
  EXPECT_EQ(ev["first"], json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(ev["last"], json({{"event", "Finished"}}));
  EXPECT_EQ(ev["total"], package.size());
  // Read at this point, the install promise has neither resolved nor rejected.
  EXPECT_EQ(ev["settled"], "no");
}

TEST_F(UpdaterPageTest, FailuresReachThePageAsPlainTexts) {
  publish("not an installer at all");
  json r = js(R"(
    const u = await window.__SHELL__.updater.check({timeout: 20000});
    let failure;
    try { await u.downloadAndInstall(() => {}, {timeout: 300000}); } catch (e) { failure = e; }
    const closed = await u.close();
    let afterClose;
    try { await u.downloadAndInstall(() => {}); } catch (e) { afterClose = e; }
    return {failure, closed, afterClose: typeof afterClose};)");
  // A failed install rejects with plain text; after close() the handle refuses further use, also
  // with a string.
  EXPECT_EQ(r["failure"], "invalid updater binary format");
  EXPECT_EQ(r["afterClose"], "string");
  // Nothing was handed to the installer starter, and the application keeps running.
  EXPECT_TRUE(starter_->commands().empty());
  EXPECT_FALSE(harness_->exit_code().has_value());

  // A 204 reply means no update, so check() resolves to null; a 500 reply makes it reject with the
  // text below.
  route("/updates/latest.json", 204, "");
  EXPECT_EQ(js("return await window.__SHELL__.updater.check({timeout: 20000});"), nullptr);
  route("/updates/latest.json", 500, "");
  EXPECT_EQ(js("try { await window.__SHELL__.updater.check({timeout: 20000}); return 'no'; }"
               " catch (e) { return e; }"),
            "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdaterPageTest, BlankTargetLinksOpenThroughTheShell) {
  // 'inner' sits inside the blank-https link, so its click is recorded under that link's id; this
  // is why blank-https appears twice in the expected list.
  json r = js(R"(
    for (const id of ['inner', 'blank-https', 'blank-mailto', 'blank-ftp', 'self-https', 'blank-empty',
                      'blank-none']) {
      document.getElementById(id).click();
    }
    let refused;
    try { await window.__SHELL__.shell.open('file:///etc/passwd'); } catch (e) { refused = e; }
    return {clicks: window.__clicks, refused: typeof refused};)");
  json expected = json::array();
  // Only target="_blank" links with https and mailto are prevented. ftp is not, even though the
  // recorder handles that scheme; neither are a _self link or the blank-empty and blank-none
  // links.
  for (auto [id, prevented] : std::vector<std::pair<std::string, bool>>{{"blank-https", true},
                                                                        {"blank-https", true},
                                                                        {"blank-mailto", true},
                                                                        {"blank-ftp", false},
                                                                        {"self-https", false},
                                                                        {"blank-empty", false},
                                                                        {"blank-none", false}})
    expected.push_back({{"id", id}, {"prevented", prevented}});
  EXPECT_EQ(r["clicks"], expected);
  // The shell refuses a file: URL by rejecting with a string.
  EXPECT_EQ(r["refused"], "string");
  // Three opens: the link twice (once through its inner element) and mailto.
  ASSERT_TRUE(harness_->pump_until([&] { return recorder_->records().size() >= 3; }, 30000));
  // The extra 300 ms gives any further, unexpected open time to arrive, so that the equality below
  // would catch it.
  harness_->pump_for(300);
  std::multiset<std::string> opened;
  for (const auto& rec : recorder_->records()) {
    // Every record must have exactly two fields with "1" first; the second, the URL, goes into a
    // multiset so the duplicate https open counts twice.
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0], "1");
    opened.insert(rec[1]);
  }
  EXPECT_EQ(opened, (std::multiset<std::string>{"https://example.com/a?b=1", "https://example.com/a?b=1",
                                                "mailto:someone@example.com"}));
}

}  // namespace
