// The desktop shell against the real web view: the window as configured, the
// page served from the compiled-in table under the release policy, the page
// API before the first script, and the whole program's start and exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_config.h"
#include "e2e_support.h"

namespace fs = std::filesystem;
using fw::gtk::testing::Harness;
using velloom::e2e::HomeFolder;
using velloom::e2e::ProgramRun;

namespace {

using ShellTest = velloom::e2e::AppTest;

// The window's title, missing decorations, resizability and initial 1400 x 900 size all come from
// the configuration.
TEST_F(ShellTest, MainWindowAsConfigured) {
  fw::gtk::WindowRecord* rec = harness_->backend().find("main");
  ASSERT_NE(rec, nullptr);
  GtkWindow* w = GTK_WINDOW(rec->window);
  EXPECT_STREQ(gtk_window_get_title(w), "墨屿鹿 - AI绘画设计工具");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_TRUE(gtk_window_get_resizable(w));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 1400);
  EXPECT_EQ(height, 900);
  // The minimum size holds against a smaller request of the program itself.
  gtk_window_resize(w, 640, 480);
  harness_->pump_for(300);
  gtk_window_get_size(w, &width, &height);
  EXPECT_GE(width, 1200);
  EXPECT_GE(height, 700);
  EXPECT_EQ(js("return window.innerWidth >= 1200 && window.innerHeight >= 700;"), true);
}

TEST_F(ShellTest, PageApiExistsBeforeTheFirstScript) {
  // window.__firstScript holds what the page's first script saw. The shell object and invoke must
  // already exist then, with each of the 14 namespaces listed below.
  auto first = js("return window.__firstScript;");
  EXPECT_EQ(first["shellType"], "object");
  EXPECT_EQ(first["hasInvoke"], true);
  for (const char* ns : {"app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                         "webviewWindow", "window", "shell", "updater"}) {
    EXPECT_NE(std::find(first["namespaces"].begin(), first["namespaces"].end(), ns),
              first["namespaces"].end())
        << ns;
  }
  // The version reported to the page is the configured one.
  EXPECT_EQ(js("return await window.__SHELL__.app.getVersion();"), "1.2.3");
}

TEST_F(ShellTest, InlineScriptsAndHandlersRun) {
  EXPECT_EQ(js("return [window.__externalScriptRan === true, window.__inlineHandlerRan === true];"),
            nlohmann::json::array({true, true}));
}

// The page root, index.html and an unknown path are all answered with 200, text/html and the
// policy header. The test page counts on the missing path being served as the page.
TEST_F(ShellTest, EveryPageCarriesTheReleasePolicy) {
  std::string expected = velloom::release_csp().to_string();
  auto r = js(R"(
    const out = [];
    for (const p of ['/', '/index.html', '/missing/page', '/app.js']) {
      const resp = await fetch(p);
      out.push([p, resp.status, resp.headers.get('Content-Security-Policy'), resp.headers.get('Content-Type')]);
    }
    return out;)");
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i][1], 200) << r[i][0];
    EXPECT_EQ(r[i][2], expected) << r[i][0];
    EXPECT_EQ(r[i][3], "text/html") << r[i][0];
  }
  // The script is served without the policy header and as text/javascript.
  EXPECT_EQ(r[3][2], nullptr);
  EXPECT_EQ(r[3][3], "text/javascript");
  // The expected policy carries no nonce.
  EXPECT_EQ(expected.find("nonce"), std::string::npos);
}

TEST_F(ShellTest, ReleasePolicyRefusesPlainHttpAndObjects) {
  // A real listener on 127.0.0.1 that must never see a connection.
  velloom::e2e::LoopbackListener listener(4);
  ASSERT_TRUE(listener.ok());
  int port = listener.port();

  // The script waits 300 ms so the object element's violation report reaches window.__violations
  // before it is returned.
  auto r = js("const url = 'http://127.0.0.1:" + std::to_string(port) + R"(/x';
    let httpRefused = false;
    try { await fetch(url); } catch (e) { httpRefused = true; }
    const own = await fetch('/app.js');
    const obj = document.createElement('object');
    obj.data = '/app.js';
    document.body.appendChild(obj);
    await new Promise(r => setTimeout(r, 300));
    return { httpRefused, ownStatus: own.status, violations: window.__violations };)");
  EXPECT_EQ(r["httpRefused"], true);
  EXPECT_EQ(r["ownStatus"], 200);
  bool connect_violation = false, object_violation = false;
  for (const auto& v : r["violations"]) {
    // Each of the two refusals must show up as a report against its own directive.
    if (v["directive"] == "connect-src") connect_violation = true;
    if (v["directive"] == "object-src") object_violation = true;
  }
  EXPECT_TRUE(connect_violation) << r.dump();
  EXPECT_TRUE(object_violation) << r.dump();
  // Nothing reached the listener.
  fcntl(listener.fd(), F_SETFL, O_NONBLOCK);
  EXPECT_LT(accept(listener.fd(), nullptr, nullptr), 0);
}

// Both rejections reach the page as plain strings, not Error objects. The argument error names the
// missing argument and the command.
TEST_F(ShellTest, InvokeAnswersAndRejectsWithPlainValues) {
  auto r = js(R"(
    const inv = window.__SHELL__.core.invoke;
    const out = {};
    try { await inv('no_such_command', {}); } catch (e) { out.notFound = e; out.notFoundType = typeof e; }
    try { await inv('open_url', {}); } catch (e) { out.argError = e; out.argErrorType = typeof e; }
    out.download = typeof (await inv('get_download_dir', {}));
    return out;)");
  EXPECT_EQ(r["notFound"], "command no_such_command not found");
  EXPECT_EQ(r["notFoundType"], "string");
  EXPECT_EQ(r["argErrorType"], "string");
  EXPECT_NE(r["argError"].get<std::string>().find("url"), std::string::npos);
  EXPECT_NE(r["argError"].get<std::string>().find("open_url"), std::string::npos);
  EXPECT_EQ(r["download"], "string");
}

// The whole program, started as a process.
ProgramRun run_program(const HomeFolder& home, bool with_display) {
  return velloom::e2e::run_program(VELLOOM_E2E_PROGRAM, {"--ignored-argument"}, home, with_display);
}

// Two runs share one home. Counters equal to the run number show that localStorage and IndexedDB
// kept their values across the restart, and the report comes from each run.
TEST(ProgramTest, StorageSurvivesARestartAndClosingTheLastWindowExitsWithZero) {
  if (!Harness::display_available()) GTEST_SKIP() << "no display";
  HomeFolder home("program-e2e");
  home.set_user_dirs({{"DOCUMENTS", "Documents"}});
  fs::path report = home.path() / "Documents/墨屿鹿备份/report.json";
  for (int run = 1; run <= 2; ++run) {
    ProgramRun r = run_program(home, true);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    std::ifstream in(report);
    ASSERT_TRUE(in.good()) << "no report after run " << run;
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["shellAtFirst"], "object");
    EXPECT_EQ(j["localRuns"], run);
    EXPECT_EQ(j["idbRuns"], run);
    EXPECT_EQ(j["version"], "1.2.3");
  }
}

// run_program strips DISPLAY and WAYLAND_DISPLAY here, so the program cannot open a window. It
// must fail with code 101 and the setup message.
TEST(ProgramTest, NoDisplayEndsWith101AndAReport) {
  HomeFolder home("program-nodisplay");
  ProgramRun r = run_program(home, false);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.stderr_text.find("Failed to setup app: "), std::string::npos) << r.stderr_text;
}

}  // namespace
