// The updater plugin against a real HTTPS update server on 127.0.0.1 (a test
// CA, the server's name mapped to 127.0.0.1 by the transport's test setting)
// with packages signed by the real minisign tool.
#include "fw/updater/updater.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include <velloom/test/tls_server.h>

#include "app_fixture.h"
#include "fw/updater/manifest.h"
#include "test_support.h"
#include "zip_maker.h"

namespace fw::updater {
namespace {

using namespace updater_test;
using velloom::test::HttpReply;
using velloom::test::HttpRequest;
using json = nlohmann::json;

// Upper bound for any single answer; a test still moves on as soon as the answer comes.
constexpr auto kWait = std::chrono::seconds(60);
// The name the test CA certifies; the transport's connect_to setting sends its port 443 to the
// local server.
const std::string kHost = "updates.test";
const std::string kEndpoint = "https://" + kHost + "/updates/latest.json";
// A package of these eight leading bytes followed by filler; the windows installer case expects it
// to be run through msiexec.
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(3000, 'm');

HttpReply reply(int status, std::string body, velloom::test::HeaderList headers = {}) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Records installer starts instead of running them: each command, whether its installer file
// existed, and the file's bytes, all taken during the call.
class RecordingStarter : public InstallerStarter {
 public:
  struct Start {
    InstallerCommand command;
    bool installer_present = false;
    std::string installer_bytes;
  };
  Status start(const InstallerCommand& command) override {
    // The lock lets start and starts run on different threads.
    std::lock_guard lock(mutex_);
    // The installer file is the last parameter-free path: the file itself
    // for a program, the "/i" argument for msiexec.
    std::string path = command.file;
    // msiexec parameters begin with '/i ' followed by the path and ' /passive', so '/i
    // /tmp/x/installer.msi /passive' yields '/tmp/x/installer.msi'.
    if (command.parameters.rfind("/i ", 0) == 0) {
      std::string rest = command.parameters.substr(3);
      path = rest.substr(0, rest.find(" /passive"));
    }
    // Existence and bytes are taken before start returns, so later changes to the file do not show
    // in the record.
    Start s{command, fs::exists(path), read_file(path)};
    starts_.push_back(std::move(s));
    return ok_status();
  }
  // Returns a copy taken under the lock, so callers can inspect it while further starts are
  // recorded.
  std::vector<Start> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Start> starts_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Key pairs and the CA are made once for the whole suite and kept in static raw pointers, which
  // TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    keys_dir_ = new TempDir();
    keys_ = new KeyPair(make_keys(keys_dir_->path(), "release"));
    other_keys_ = new KeyPair(make_keys(keys_dir_->path(), "other"));
    std::string why;
    // release() hands ownership of the CA to the static pointer.
    ca_ = velloom::test::TestCa::create({kHost}, &why).release();
    ASSERT_NE(ca_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete keys_;
    delete other_keys_;
    delete keys_dir_;
  }

  // Every test gets a fresh server whose handler answers 404 until serve or set_handler replaces
  // it.
  void SetUp() override {
    server_ = std::make_unique<velloom::test::TlsServer>(
        *ca_, [](const HttpRequest&) { return reply(404, "no route"); });
    ASSERT_TRUE(server_->ok()) << server_->error();
    // The plugin's temp root lies inside this test's work folder, so temp_files sees only this
    // test's files.
    temp_root_ = work_.path() / "tmp";
    fs::create_directories(temp_root_);
    starter_ = std::make_shared<RecordingStarter>();
  }

  // Settings holding the release key's base64 as the updater's pubkey; the endpoint list defaults
  // to the single manifest URL.
  json settings(std::vector<std::string> endpoints = {kEndpoint}) const {
    return {{"updater", {{"endpoints", endpoints}, {"pubkey", keys_->pubkey_base64()}}}};
  }

  // Builds an updater that trusts the test CA, reaches the server through the mapped host, puts
  // downloads under temp_root_ and sees fixed process arguments; a null starter means the
  // fixture's shared recorder.
  std::unique_ptr<fw::Plugin> make_plugin(std::shared_ptr<InstallerStarter> starter = nullptr) {
    auto plugin = UpdaterBuilder().build();
    TestHooks hooks;
    hooks.ca_file = ca_->ca_file();
    hooks.connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(server_->port())};
    hooks.starter = starter ? starter : starter_;
    hooks.temp_root = temp_root_;
    // The blank in the second argument makes it come back quoted in the installer parameters that
    // the download cases expect.
    hooks.process_args = std::vector<std::string>{"--profile", "two words"};
    dynamic_cast<UpdaterPlugin&>(*plugin).set_test_hooks(hooks);
    return plugin;
  }

  // Serves the manifest and the packages by path.
  void serve(std::string manifest, std::map<std::string, HttpReply> packages = {},
             int manifest_status = 200) {
    // Everything is captured by value so the handler outlives this call. Only the manifest path
    // gets manifest_status; listed package paths get their own reply and all other paths get 404.
    server_->set_handler([manifest, packages, manifest_status](const HttpRequest& r) {
      if (r.target == "/updates/latest.json") {
        return reply(manifest_status, manifest, {{"Content-Type", "application/json"}});
      }
      auto it = packages.find(r.target);
      if (it != packages.end()) return it->second;
      return reply(404, "no such package");
    });
  }

  // Returns the base64 of the whole signature file text, the form the manifest's signature field
  // carries.
  std::string signature_for(const std::string& data, const KeyPair& keys, bool legacy = false) {
    return base64(sign_bytes(keys, work_.path(), data, legacy));
  }

  // A manifest with one platform entry, holding the package URL and signature, under the given
  // key.
  static json platforms_manifest(const std::string& version, const std::string& key, const std::string& url,
                                 const std::string& signature) {
    return {{"version", version}, {"platforms", {{key, {{"url", url}, {"signature", signature}}}}}};
  }

  std::string package_url(const std::string& path) const { return "https://" + kHost + path; }

  // Lists every file and folder below the temp root recursively; an empty list means the plugin
  // left nothing behind.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(temp_root_)) out.push_back(e.path().string());
    return out;
  }

  static TempDir* keys_dir_;
  static KeyPair* keys_;
  static KeyPair* other_keys_;
  static velloom::test::TestCa* ca_;
  TempDir work_;
  fs::path temp_root_;
  std::unique_ptr<velloom::test::TlsServer> server_;
  std::shared_ptr<RecordingStarter> starter_;
};
TempDir* UpdaterTest::keys_dir_ = nullptr;
KeyPair* UpdaterTest::keys_ = nullptr;
KeyPair* UpdaterTest::other_keys_ = nullptr;
velloom::test::TestCa* UpdaterTest::ca_ = nullptr;

// The first two keys for the build platform; a manifest entry under either one must be found,
// while an entry only under another key is refused.
TEST_F(UpdaterTest, CheckTable) {
  const std::vector<std::string> keys = platform_keys(build_platform());
  const std::string long_key = keys[0], short_key = keys[1];
  const std::string url = package_url("/pkg/a.exe");
  struct Case {
    const char* name;
    std::string body;
    int status = 200;
    // Expected: an update of this version, null ("") or an error text part.
    std::string update_version;
    std::string error;
  };
  json flat_no_sig = {{"version", "1.2.4"}, {"url", url}};
  json bad_date = {
      {"version", "1.2.4"}, {"url", url}, {"signature", "s"}, {"pub_date", "2024-13-01T00:00:00Z"}};
  // The running version is 1.2.3, so only a version of higher precedence is an update; for example
  // 1.3.0-beta counts, while 1.2.3-rc.1 ranks below 1.2.3 and does not.
  const Case cases[] = {
      {"same version", platforms_manifest("1.2.3", long_key, url, "s").dump(), 200, "", ""},
      {"patch above", platforms_manifest("1.2.4", long_key, url, "s").dump(), 200, "1.2.4", ""},
      {"pre-release of a higher minor", platforms_manifest("1.3.0-beta", long_key, url, "s").dump(), 200,
       "1.3.0-beta", ""},
      {"pre-release of the same version", platforms_manifest("1.2.3-rc.1", long_key, url, "s").dump(), 200,
       "", ""},
      {"lower version", platforms_manifest("1.1.9", long_key, url, "s").dump(), 200, "", ""},
      // Build metadata takes no part in precedence.
      {"same version, other build", platforms_manifest("1.2.3+build.7", long_key, url, "s").dump(), 200, "",
       ""},
      {"pre-release of the same version, with a build",
       platforms_manifest("1.2.3-rc.1+build.9", long_key, url, "s").dump(), 200, "", ""},
      {"patch above, with a build", platforms_manifest("1.2.4+build.1", long_key, url, "s").dump(), 200,
       "1.2.4+build.1", ""},
      {"only the short platform key", platforms_manifest("1.2.4", short_key, url, "s").dump(), 200, "1.2.4",
       ""},
      {"only other platforms", platforms_manifest("1.2.4", "darwin-aarch64", url, "s").dump(), 200, "",
       "None of the fallback platforms"},
      {"flat without signature", flat_no_sig.dump(), 200, "",
       "Could not fetch a valid release JSON from the remote"},
      {"bad pub_date", bad_date.dump(), 200, "", "Could not fetch a valid release JSON from the remote"},
      {"server error", platforms_manifest("1.2.4", long_key, url, "s").dump(), 500, "",
       "Could not fetch a valid release JSON from the remote"},
      {"not found", "", 404, "", "Could not fetch a valid release JSON from the remote"},
      {"not JSON", "<html>", 200, "", "Could not fetch a valid release JSON from the remote"},
  };
  // One app and one plugin serve every case; serve replaces the server's answers between checks.
  TestApp app(settings());
  auto plugin = make_plugin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.body, {}, c.status);
    auto f = app.call(*plugin, "check", {{"timeout", 20000}});
    auto a = TestApp::wait(f, kWait);
    ASSERT_TRUE(a.has_value());
    if (!c.error.empty()) {
      ASSERT_FALSE(a->resolved) << a->value;
      ASSERT_TRUE(a->value.is_string());
      // The error text must start with the expected part, so find must return 0.
      EXPECT_EQ(a->value.get<std::string>().find(c.error), 0u) << a->value;
    } else if (c.update_version.empty()) {
      EXPECT_TRUE(a->resolved) << a->value;
      // No newer version is a resolved null, not an error.
      EXPECT_TRUE(a->value.is_null()) << a->value;
    } else {
      ASSERT_TRUE(a->resolved) << a->value;
      EXPECT_EQ(a->value["version"], c.update_version);
      EXPECT_EQ(a->value["currentVersion"], "1.2.3");
      // rawJson must equal the served manifest once parsed.
      EXPECT_EQ(a->value["rawJson"], json::parse(c.body));
      EXPECT_TRUE(a->value["rid"].is_number_unsigned());
      EXPECT_FALSE(a->value.contains("date"));
      EXPECT_FALSE(a->value.contains("body"));
    }
  }
  // Every request the checks made must be a GET asking for JSON.
  for (const auto& r : server_->requests()) {
    ASSERT_NE(r.header("Accept"), nullptr);
    EXPECT_EQ(*r.header("Accept"), "application/json");
    EXPECT_EQ(r.method, "GET");
  }
}

TEST_F(UpdaterTest, CheckRecordCarriesDateNotesAndTheWholeManifest) {
  json m = platforms_manifest("2.0.0", platform_keys(build_platform())[0], package_url("/p"), "s");
  m["notes"] = "新版本\nline two";
  m["pub_date"] = "2024-05-01T10:00:00+08:00";
  m["min_version"] = "1.0.0";
  serve(m.dump());
  TestApp app(settings());
  auto plugin = make_plugin();
  auto f = app.call(*plugin, "check", {{"timeout", 20000}});
  auto a = TestApp::wait(f, kWait);
  ASSERT_TRUE(a && a->resolved) << (a ? a->value.dump() : "no answer");
  // date and body come from pub_date and notes and are passed through as text.
  EXPECT_EQ(a->value["date"], "2024-05-01T10:00:00+08:00");
  EXPECT_EQ(a->value["body"], "新版本\nline two");
  EXPECT_EQ(a->value["rawJson"]["min_version"], "1.0.0");
  // The handle lives in the application's resource table until released.
  std::uint32_t rid = a->value["rid"];
  EXPECT_NE(app.handle().resources().get(rid), nullptr);
  // Closing the handle drops the pending update, so a later download_and_install with the same rid
  // must be refused.
  EXPECT_TRUE(app.handle().resources().close(rid));
  auto d = app.call(*plugin, "download_and_install", {{"rid", rid}});
  auto da = TestApp::wait(d, kWait);
  ASSERT_TRUE(da && !da->resolved);
  EXPECT_NE(da->value.get<std::string>().find("no pending update"), std::string::npos);
}

TEST_F(UpdaterTest, RawJsonIsTheManifestAsTheServerWroteIt) {
  // Keys out of alphabetical order, a number written in its own form and a
  // byte order mark with blanks around the object.
  const std::string key = platform_keys(build_platform())[0];
  const std::string manifest = "{\"version\": \"1.2.4\", \"zeta\": 1.50, \"platforms\": {\"" + key +
                               "\": {\"url\": \"" + package_url("/p") +
                               "\", \"signature\": \"s\"}}, \"notes\": \"n\", \"alpha\": [3, 1]}";
  // The record must still hold the manifest text itself, without the leading mark, blanks or
  // trailing line end.
  serve("\xEF\xBB\xBF \n" + manifest + "\r\n");
  TestApp app(settings());
  auto plugin = make_plugin();
  auto f = app.call(*plugin, "check", {{"timeout", 20000}});
  auto a = TestApp::wait(f, kWait);
  ASSERT_TRUE(a && a->resolved) << (a ? a->value.dump() : "no answer");
  // Parsing the reply text with ordered_json keeps the key order that plain json would sort away.
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(a->text);
  std::vector<std::string> keys;
  for (const auto& item : record["rawJson"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "zeta", "platforms", "notes", "alpha"}));
  // rawJson must be the served object verbatim, with 1.50 and the key order as written, not a
  // re-serialised copy.
  EXPECT_NE(a->text.find("\"rawJson\":" + manifest), std::string::npos) << a->text;
  EXPECT_EQ(a->value["version"], "1.2.4");
  EXPECT_EQ(a->value["body"], "n");
  EXPECT_TRUE(a->value["rid"].is_number_unsigned());
}

TEST_F(UpdaterTest, RequestsCarryOnlyTheirOwnHeaders) {
  // The server compresses the package although nobody asked it to: the
  // package is still the decoded bytes, and Started reports the size that
  // the server's Content-Length gave.
  const std::string exe = "MZ" + std::string(50000, 'z');
  HttpReply pkg = reply(200, exe, {{"Content-Type", "application/octet-stream"}});
  // The body is gzip-compressed although the request did not ask for it.
  pkg.gzip = true;
  serve(platforms_manifest("1.2.4", platform_keys(build_platform())[0], package_url("/pkg/file"),
                           signature_for(exe, *keys_))
            .dump(),
        {{"/pkg/file", pkg}});
  TestApp app(settings());
  auto plugin = make_plugin();
  auto check = app.call(*plugin, "check", {{"timeout", 20000}});
  auto found = TestApp::wait(check, kWait);
  ASSERT_TRUE(found && found->resolved && found->value.is_object());
  // Progress events go to channel 5.
  auto f = app.call(
      *plugin, "download_and_install",
      {{"rid", found->value["rid"]}, {"onEvent", {{"__channel__", std::uint64_t{5}}}}, {"timeout", 300000}});
  // A successful install shows up as a request to exit; if none comes, the call's own answer
  // explains why.
  if (!app.windows().wait_exit(kWait)) {
    auto a = TestApp::wait(f, std::chrono::milliseconds(100));
    FAIL() << "no exit requested: " << (a ? a->value.dump() : "no answer");
  }
  ASSERT_EQ(starter_->starts().size(), 1u);
  EXPECT_EQ(starter_->starts()[0].installer_bytes, exe);

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Header names are lower-cased so the comparison ignores case, and the multiset keeps repeated
  // headers visible.
  auto names = [](const HttpRequest& r) {
    std::multiset<std::string> out;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.insert(lower);
    }
    return out;
  };
  // The manifest request carries only Host and Accept; the package request adds User-Agent.
  EXPECT_EQ(names(reqs[0]), (std::multiset<std::string>{"host", "accept"}));
  EXPECT_EQ(names(reqs[1]), (std::multiset<std::string>{"host", "accept", "user-agent"}));

  auto msgs = app.windows().messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.front().value["event"], "Started");
  // contentLength is the compressed size from the server's Content-Length, not the 50002 bytes of
  // the decoded package.
  EXPECT_EQ(msgs.front().value["data"]["contentLength"], velloom::test::gzip_compress(exe).size())
      << msgs.front().value;
  EXPECT_EQ(msgs.back().value, json({{"event", "Finished"}}));
}

TEST_F(UpdaterTest, NoContentEndsTheCheckWithoutReadingABody) {
  // The server sends the head of a 204 and then holds the connection for a
  // minute before a body that must never be waited for.
  server_->set_handler([](const HttpRequest&) {
    HttpReply r = reply(204, "");
    // The 120 s stall outlasts both the 110 s time-out and the 90 s wait, so an answer within the
    // wait shows the check ended at the head.
    r.stall_after_head = std::chrono::seconds(120);
    return r;
  });
  TestApp app(settings());
  auto plugin = make_plugin();
  auto f = app.call(*plugin, "check", {{"timeout", 110000}});
  auto a = TestApp::wait(f, std::chrono::seconds(90));
  ASSERT_TRUE(a.has_value()) << "the check waited for a body";
  EXPECT_TRUE(a->resolved);
  EXPECT_TRUE(a->value.is_null());
}

TEST_F(UpdaterTest, NextEndpointAfterAFailure) {
  json m = platforms_manifest("1.2.4", platform_keys(build_platform())[0], package_url("/p"), "s");
  server_->set_handler([m](const HttpRequest& r) {
    if (r.target == "/broken.json") return reply(503, "down");
    if (r.target == "/updates/latest.json") return reply(200, m.dump());
    return reply(404, "");
  });
  // Endpoints are tried in order: a 503, then an unreachable port, then the working manifest,
  // whose version the check must report.
  TestApp app(
      settings({"https://" + kHost + "/broken.json", "https://unreachable.test:1/x.json", kEndpoint}));
  auto plugin = make_plugin();
  auto f = app.call(*plugin, "check", {{"timeout", 20000}});
  auto a = TestApp::wait(f, kWait);
  ASSERT_TRUE(a && a->resolved) << (a ? a->value.dump() : "no answer");
  EXPECT_EQ(a->value["version"], "1.2.4");
}

TEST_F(UpdaterTest, ConfigurationErrors) {
  struct Case {
    const char* name;
    json settings;
    std::string error;
  };
  const std::string pk = keys_->pubkey_base64();
  // Configuration must be checked before any network request, so every case here leaves the server
  // with no requests.
  const Case cases[] = {
      {"no updater entry", json::object(), "Updater does not have any endpoints set."},
      {"no endpoints", {{"updater", {{"pubkey", pk}}}}, "Updater does not have any endpoints set."},
      {"empty endpoints",
       {{"updater", {{"endpoints", json::array()}, {"pubkey", pk}}}},
       "Updater does not have any endpoints set."},
      {"plain http",
       {{"updater", {{"endpoints", {"http://" + kHost + "/u.json"}}, {"pubkey", pk}}}},
       "The configured updater endpoint must use a secure protocol"},
      {"one of two plain http",
       {{"updater", {{"endpoints", {kEndpoint, "http://" + kHost + "/u.json"}}, {"pubkey", pk}}}},
       "The configured updater endpoint must use a secure protocol"},
      {"endpoints not a list",
       {{"updater", {{"endpoints", kEndpoint}, {"pubkey", pk}}}},
       "the updater configuration's `endpoints`"},
      {"no public key",
       {{"updater", {{"endpoints", {kEndpoint}}}}},
       "Updater does not have a public key set."},
      {"empty public key",
       {{"updater", {{"endpoints", {kEndpoint}}, {"pubkey", ""}}}},
       "Updater does not have a public key set."},
      // Keys that cannot verify anything are refused before the manifest is
      // asked for, not after a package has been downloaded.
      {"public key not base64",
       {{"updater", {{"endpoints", {kEndpoint}}, {"pubkey", "not base64!"}}}},
       "the updater public key is not valid base64"},
      {"public key file without its comment line",
       {{"updater",
         {{"endpoints", {kEndpoint}},
          {"pubkey", base64(keys_->pub_file_text().substr(keys_->pub_file_text().find('\n') + 1))}}}},
       "the updater public key is not a minisign public key"},
      {"the bare key line instead of the file",
       {{"updater",
         {{"endpoints", {kEndpoint}},
          {"pubkey", keys_->pub_file_text().substr(keys_->pub_file_text().find('\n') + 1, 56)}}}},
       "the updater public key is not a minisign public key"},
  };
  // Each case builds its own app from its settings but shares the fixture's server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app(c.settings);
    auto plugin = make_plugin();
    auto f = app.call(*plugin, "check", json::object());
    auto a = TestApp::wait(f, kWait);
    ASSERT_TRUE(a && !a->resolved);
    EXPECT_EQ(a->value.get<std::string>().find(c.error), 0u) << a->value;
  }
  EXPECT_TRUE(server_->requests().empty());
}

// One download case: the package served, its signature, and what follows.
struct DownloadCase {
  const char* name;
  std::string package;
  // Release and ReleaseLegacy sign with the release key in the prehashed or legacy form and Other
  // with the second key; TamperPackage signs the package plus one byte and TamperComment edits the
  // trusted comment after signing.
  enum Sign { Release, ReleaseLegacy, Other, TamperPackage, TamperComment } sign = Release;
  bool content_length = true;  // false: the body ends when the connection closes
  int status = 200;
  // Passed as restartAfterInstall; false drops the '/R /ARGS ...' part from a program's
  // parameters.
  bool restart = true;
  // Success: the expected installer file name's ending and parameters
  // (with PATH for the installer path).
  std::string file_ending;
  std::string parameters;
  // Failure: the start of the rejection text.
  std::string error;
  bool chunked = false;  // sent with Transfer-Encoding: chunked
};

TEST_F(UpdaterTest, DownloadAndInstallTable) {
  TempDir zips;
  const std::string exe = "MZ" + std::string(70000, 'p');
  const std::string zip_with =
      make_zip(zips.path(), {{"notes.txt", "n"}, {"setup/App Setup.exe", "MZ zipped"}});
  const std::string zip_without = make_zip(zips.path(), {{"notes.txt", "n"}, {"app.bin", "x"}});
  // The program's parameters carry the process arguments, the one with a blank in double quotes.
  const std::string exe_params = "/P /UPDATE /R /ARGS --profile \"two words\"";
  // For msiexec the argument list is quoted once more, the inner quotes doubled inside
  // LAUNCHAPPARGS.
  const std::string msi_params =
      "/i PATH /passive /promptrestart AUTOLAUNCHAPP=True "
      "LAUNCHAPPARGS=\"--profile \"\"two words\"\"\"";
  const DownloadCase cases[] = {
      {"program, prehashed", exe, DownloadCase::Release, true, 200, true, "/installer.exe", exe_params, ""},
      {"program, legacy signature, no Content-Length", exe, DownloadCase::ReleaseLegacy, false, 200, true,
       "/installer.exe", exe_params, ""},
      {"program, chunked", exe, DownloadCase::Release, false, 200, true, "/installer.exe", exe_params, "",
       true},
      {"program, no restart", exe, DownloadCase::Release, true, 200, false, "/installer.exe", "/P /UPDATE",
       ""},
      {"windows installer", kMsi, DownloadCase::Release, true, 200, true, "msiexec.exe", msi_params, ""},
      {"zip with an installer", zip_with, DownloadCase::Release, true, 200, true, "/setup/App Setup.exe",
       exe_params, ""},
      {"another key", exe, DownloadCase::Other, true, 200, true, "", "",
       "the update signature was made with another key"},
      {"tampered package", exe, DownloadCase::TamperPackage, true, 200, true, "", "",
       "the update package does not match its signature"},
      {"tampered trusted comment", exe, DownloadCase::TamperComment, true, 200, true, "", "",
       "the trusted comment of the update signature"},
      {"not found", exe, DownloadCase::Release, true, 404, true, "", "",
       "Download request failed with status: 404"},
      {"no known kind", "#!/bin/sh\nexit 0\n", DownloadCase::Release, true, 200, true, "", "",
       "invalid updater binary format"},
      {"zip without an installer", zip_without, DownloadCase::Release, true, 200, true, "", "",
       "the update archive holds no installer"},
  };
  const std::string key = platform_keys(build_platform())[0];
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // TamperPackage signs different bytes from those served, so verifying the served package
    // fails.
    std::string signed_bytes = c.sign == DownloadCase::TamperPackage ? c.package + "!" : c.package;
    const KeyPair& k = c.sign == DownloadCase::Other ? *other_keys_ : *keys_;
    std::string sig_file = sign_bytes(k, work_.path(), signed_bytes, c.sign == DownloadCase::ReleaseLegacy);
    if (c.sign == DownloadCase::TamperComment)
      sig_file.replace(sig_file.find("timestamp:1"), 11, "timestamp:9");
    HttpReply pkg = reply(c.status, c.package, {{"Content-Type", "application/octet-stream"}});
    // With neither Content-Length nor chunking, the body ends when the server closes the
    // connection.
    pkg.close_delimited = !c.content_length && !c.chunked;
    // The chunked reply is written by hand in 7000-byte pieces, each preceded by its size in hex;
    // the 70002-byte program gives ten pieces of 1b58 and one of 2, then the zero-size last chunk.
    if (c.chunked) {
      std::string raw =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      for (std::size_t at = 0; at < c.package.size(); at += 7000) {
        std::string piece = c.package.substr(at, 7000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        raw += size + piece + "\r\n";
      }
      // A raw reply is sent as is, in place of the status, headers and body fields.
      pkg.raw = raw + "0\r\n\r\n";
    }
    serve(platforms_manifest("1.2.4", key, package_url("/pkg/file"), base64(sig_file)).dump(),
          {{"/pkg/file", pkg}});

    // A fresh recorder per case, so each success must show exactly one start.
    auto starter = std::make_shared<RecordingStarter>();
    TestApp app(settings());
    auto plugin = make_plugin(starter);
    auto check = app.call(*plugin, "check", {{"timeout", 20000}});
    auto found = TestApp::wait(check, kWait);
    ASSERT_TRUE(found && found->resolved && found->value.is_object());
    const std::uint64_t channel = 77;
    auto f = app.call(*plugin, "download_and_install",
                      {{"rid", found->value["rid"]},
                       {"onEvent", {{"__channel__", channel}}},
                       {"restartAfterInstall", c.restart},
                       {"timeout", 300000}});

    if (c.error.empty()) {
      ASSERT_TRUE(app.windows().wait_exit(kWait)) << "no exit requested";
      // The app must be asked to exit exactly once, with code 0.
      EXPECT_EQ(app.windows().exit_codes(), std::vector<int>{0});
      // The page's call never settles once the installer runs.
      EXPECT_FALSE(TestApp::wait(f, std::chrono::milliseconds(200)).has_value());
      auto starts = starter->starts();
      ASSERT_EQ(starts.size(), 1u);
      const InstallerCommand& cmd = starts[0].command;
      EXPECT_TRUE(starts[0].installer_present);
      std::string installer;
      if (c.file_ending == "msiexec.exe") {
        EXPECT_EQ(cmd.file, "msiexec.exe");
        // The parameters begin with '/i ', so the path starts at index 3 and ends before '
        // /passive'.
        std::string path = cmd.parameters.substr(3, cmd.parameters.find(" /passive") - 3);
        EXPECT_EQ(path.rfind(temp_root_.string(), 0), 0u) << path;
        EXPECT_TRUE(path.ends_with("/installer.msi")) << path;
        std::string expected = c.parameters;
        expected.replace(expected.find("PATH"), 4, path);
        EXPECT_EQ(cmd.parameters, expected);
        EXPECT_EQ(starts[0].installer_bytes, c.package);
      } else {
        EXPECT_EQ(cmd.file.rfind(temp_root_.string(), 0), 0u) << cmd.file;
        EXPECT_TRUE(cmd.file.ends_with(c.file_ending)) << cmd.file;
        EXPECT_EQ(cmd.parameters, c.parameters);
        // A bare program is run as downloaded; from the zip only the entry 'setup/App Setup.exe'
        // is extracted and run, so its bytes are 'MZ zipped'.
        EXPECT_EQ(starts[0].installer_bytes, c.file_ending == "/installer.exe" ? c.package : "MZ zipped");
      }
      // Progress: Started (with the size when the server sent it), pieces
      // adding up to the package, Finished last.
      auto msgs = app.windows().messages();
      ASSERT_GE(msgs.size(), 3u);
      for (const auto& m : msgs) {
        EXPECT_EQ(m.channel, channel);
        EXPECT_EQ(m.webview, "main");
      }
      EXPECT_EQ(msgs.front().value["event"], "Started");
      if (c.content_length) {
        EXPECT_EQ(msgs.front().value["data"]["contentLength"], c.package.size());
      } else {
        EXPECT_FALSE(msgs.front().value["data"].contains("contentLength")) << msgs.front().value;
      }
      EXPECT_EQ(msgs.back().value, json({{"event", "Finished"}}));
      std::size_t total = 0;
      // Every message between the first and the last is Progress, and their chunk lengths must add
      // up to the package size.
      for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
        EXPECT_EQ(msgs[i].value["event"], "Progress");
        total += msgs[i].value["data"]["chunkLength"].get<std::size_t>();
      }
      EXPECT_EQ(total, c.package.size());
      // The package request is the last one, and it asks for octet-stream with the plugin's user
      // agent.
      auto reqs = server_->requests();
      ASSERT_FALSE(reqs.empty());
      const HttpRequest& last = reqs.back();
      EXPECT_EQ(last.target, "/pkg/file");
      ASSERT_NE(last.header("Accept"), nullptr);
      EXPECT_EQ(*last.header("Accept"), "application/octet-stream");
      ASSERT_NE(last.header("User-Agent"), nullptr);
      EXPECT_EQ(*last.header("User-Agent"), user_agent());
      std::error_code ec;
      // Clears the temp root between cases so the failure cases' emptiness check sees only their
      // own leftovers.
      for (const auto& e : fs::directory_iterator(temp_root_)) fs::remove_all(e.path(), ec);
    } else {
      auto a = TestApp::wait(f, kWait);
      ASSERT_TRUE(a.has_value());
      ASSERT_FALSE(a->resolved) << a->value;
      EXPECT_EQ(a->value.get<std::string>().find(c.error), 0u) << a->value;
      EXPECT_TRUE(starter->starts().empty());
      EXPECT_TRUE(app.windows().exit_codes().empty());
      // A refused package must leave nothing under the temp root.
      EXPECT_TRUE(temp_files().empty()) << temp_files().front();
      // A failed status must be refused before any Started event is sent.
      if (c.status != 200) {
        for (const auto& m : app.windows().messages()) EXPECT_NE(m.value["event"], "Started");
      }
    }
  }
}

TEST_F(UpdaterTest, FailedInstallerStartKeepsTheProgramRunning) {
  const std::string exe = "MZ installer";
  serve(platforms_manifest("1.2.4", platform_keys(build_platform())[0], package_url("/pkg/file"),
                           signature_for(exe, *keys_))
            .dump(),
        {{"/pkg/file", reply(200, exe)}});
  TestApp app(settings());
  // The system's starter: this system cannot start a Windows installer.
  auto plugin = make_plugin(std::shared_ptr<InstallerStarter>(system_installer_starter()));
  auto check = app.call(*plugin, "check", {{"timeout", 20000}});
  auto found = TestApp::wait(check, kWait);
  ASSERT_TRUE(found && found->resolved && found->value.is_object());
  auto f = app.call(*plugin, "download_and_install", {{"rid", found->value["rid"]}, {"timeout", 300000}});
  auto a = TestApp::wait(f, kWait);
  ASSERT_TRUE(a && !a->resolved);
  // The refusal is the system's text for ENOEXEC followed by its number in the form ' (os error
  // N)'.
  EXPECT_EQ(a->value, std::string(std::strerror(ENOEXEC)) + " (os error " + std::to_string(ENOEXEC) + ")");
  EXPECT_TRUE(app.windows().exit_codes().empty());
  // The app keeps running and the downloaded file is removed when the start fails.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(UpdaterTest, SeparateDownloadThenInstall) {
  const std::string exe = "MZ separately";
  serve(platforms_manifest("1.2.4", platform_keys(build_platform())[0], package_url("/pkg/file"),
                           signature_for(exe, *keys_, true))
            .dump(),
        {{"/pkg/file", reply(200, exe)}});
  TestApp app(settings());
  auto plugin = make_plugin();
  auto check = app.call(*plugin, "check", {{"timeout", 20000}});
  auto found = TestApp::wait(check, kWait);
  ASSERT_TRUE(found && found->resolved && found->value.is_object());
  json rid = found->value["rid"];

  // install before any download is refused with a fixed text.
  auto early = app.call(*plugin, "install", {{"rid", rid}});
  auto ea = TestApp::wait(early, kWait);
  ASSERT_TRUE(ea && !ea->resolved);
  EXPECT_EQ(ea->value, "the update has not been downloaded yet");

  // download alone resolves with null, leaves the temp root empty and starts nothing.
  auto d = app.call(*plugin, "download", {{"rid", rid}, {"timeout", 30000}});
  auto da = TestApp::wait(d, kWait);
  ASSERT_TRUE(da && da->resolved) << (da ? da->value.dump() : "");
  EXPECT_TRUE(da->value.is_null());
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(starter_->starts().empty());

  // install then starts the installer; with restartAfterInstall false only '/P /UPDATE' is passed.
  auto i = app.call(*plugin, "install", {{"rid", rid}, {"restartAfterInstall", false}});
  ASSERT_TRUE(app.windows().wait_exit(kWait));
  ASSERT_EQ(starter_->starts().size(), 1u);
  EXPECT_EQ(starter_->starts()[0].command.parameters, "/P /UPDATE");
  EXPECT_EQ(starter_->starts()[0].installer_bytes, exe);
}

TEST_F(UpdaterTest, BadArgumentsAreRefused) {
  TestApp app(settings());
  auto plugin = make_plugin();
  struct Case {
    const char* op;
    json args;
    std::string error_part;
  };
  // Only a part of each text is checked here; the full texts are checked in the next test.
  const Case cases[] = {
      {"check", {{"timeout", "soon"}}, "invalid argument `timeout`"},
      {"check", {{"timeout", -5}}, "invalid argument `timeout`"},
      {"download_and_install", json::object(), "invalid argument `rid`"},
      {"download_and_install", {{"rid", "1"}}, "invalid argument `rid`"},
      {"download_and_install", {{"rid", -1}}, "invalid argument `rid`"},
      {"download_and_install", {{"rid", 1.5}}, "invalid argument `rid`"},
      {"download_and_install", {{"rid", 999}}, "no pending update under handle 999"},
      {"frobnicate", json::object(), "unknown updater operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto f = app.call(*plugin, c.op, c.args);
    auto a = TestApp::wait(f, kWait);
    ASSERT_TRUE(a && !a->resolved);
    EXPECT_NE(a->value.get<std::string>().find(c.error_part), std::string::npos) << a->value;
  }
  // A handle of another kind of resource is not taken for an update.
  std::uint32_t other = app.handle().resources().add(std::make_shared<int>(5));
  auto f = app.call(*plugin, "download_and_install", {{"rid", other}});
  auto a = TestApp::wait(f, kWait);
  ASSERT_TRUE(a && !a->resolved);
  EXPECT_NE(a->value.get<std::string>().find("no pending update"), std::string::npos);
}

// The argument errors in full, and the order in which the arguments are
// read: the time-out first, then the handle (looked up before anything else
// is read), then the progress channel and the restart flag.
TEST_F(UpdaterTest, ArgumentErrorTextsAndReadingOrder) {
  // The signature is never checked here, since no case gets as far as a download.
  serve(
      platforms_manifest("1.2.4", platform_keys(build_platform())[0], package_url("/pkg/file"), "s").dump());
  TestApp app(settings());
  auto plugin = make_plugin();
  auto check = app.call(*plugin, "check", {{"timeout", 20000}});
  auto found = TestApp::wait(check, kWait);
  ASSERT_TRUE(found && found->resolved && found->value.is_object());
  const json rid = found->value["rid"];

  struct Case {
    const char* op;
    json args;
    const char* key;  // nullptr: `reason` is the whole text
    std::string reason;
  };
  const json bad_channel = {{"id", 1}};
  // 2e12 ms is out of range, and the time-out is read before the operation is known, so even an
  // unknown operation reports it; 4294967296 is one past the largest 32-bit value and cannot be a
  // handle.
  const Case cases[] = {
      {"check", {{"timeout", "soon"}}, "timeout", "expected a number of milliseconds"},
      {"check", {{"timeout", -5}}, "timeout", "expected a number of milliseconds"},
      {"check", {{"timeout", 2e12}}, "timeout", "expected a number of milliseconds"},
      {"download", {{"timeout", "x"}, {"rid", "x"}}, "timeout", "expected a number of milliseconds"},
      {"frobnicate", {{"timeout", false}}, "timeout", "expected a number of milliseconds"},
      {"download", json::object(), "rid", "expected an update handle"},
      {"download", {{"rid", nullptr}}, "rid", "expected an update handle"},
      {"download", {{"rid", 4294967296u}}, "rid", "expected an update handle"},
      {"download",
       {{"rid", 999}, {"onEvent", 5}, {"restartAfterInstall", "yes"}},
       nullptr,
       "no pending update under handle 999"},
      {"download", {{"rid", rid}, {"onEvent", 5}}, "onEvent", "expected a channel"},
      {"download",
       {{"rid", rid}, {"onEvent", bad_channel}, {"restartAfterInstall", "yes"}},
       "onEvent",
       "expected a channel"},
      {"install",
       {{"rid", rid}, {"onEvent", nullptr}, {"restartAfterInstall", "yes"}},
       "restartAfterInstall",
       "expected a boolean or null, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    auto f = app.call(*plugin, c.op, c.args);
    auto a = TestApp::wait(f, kWait);
    ASSERT_TRUE(a && !a->resolved);
    ASSERT_TRUE(a->value.is_string());
    const std::string text = a->value.get<std::string>();
    if (c.key == nullptr) {
      EXPECT_EQ(text, c.reason);
      continue;
    }
    // Argument errors read 'invalid argument `KEY` of command `OP`: REASON'; only the head up to
    // the command and the tail from the reason are compared.
    const std::string head = std::string("invalid argument `") + c.key + "` of command `";
    const std::string tail = "`: " + c.reason;
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  // No argument error may lead to an installer start.
  EXPECT_TRUE(starter_->starts().empty());
}

// The plugin's name, and a page script that names both the check command and the resource close
// command.
TEST(UpdaterPlugin, NameAndPageScript) {
  auto plugin = UpdaterBuilder().build();
  EXPECT_EQ(plugin->name(), "updater");
  std::string_view s = page_script();
  EXPECT_NE(s.find("fw:updater:check"), std::string_view::npos);
  EXPECT_NE(s.find("fw:resources:close"), std::string_view::npos);
}

}  // namespace
}  // namespace fw::updater
