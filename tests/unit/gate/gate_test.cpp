// The program's permission table applied by the framework's permission gate and
// routing: which calls reach a framework module or the program's commands.
#include <gtest/gtest.h>

#include <set>

#include "../dispatcher/temp_dir.h"
#include "../dispatcher/test_app.h"
#include "permission_table.h"
#include "platform/folder_picker.h"

namespace velloom {
namespace {

using json = nlohmann::json;
using testing::TestApp;

// Local-origin call from the app's own page; every granted operation is expected to pass from this
// origin in the windows "main" and "qr-dock".
const fw::CallOrigin kLocal{fw::OriginKind::Local, "app://localhost"};
// Remote origin on another host; every call from it is expected to be refused, whichever window it
// names.
const fw::CallOrigin kRemote{fw::OriginKind::Remote, "https://elsewhere.example/page.html"};
// A loopback address over plain HTTP is still a Remote origin, and the cases expect it refused
// like any other remote page.
const fw::CallOrigin kRemoteLoopback{fw::OriginKind::Remote, "http://127.0.0.1:8080/"};

// Each name gets a stub handler in SetUp that resolves with "module:operation", so an allowed
// "fw:" call's answer equals the command minus that prefix; Shape also requires every granted
// operation's prefix to be one of these.
const std::string kModules[] = {"app",   "event", "image",   "menu",    "path",  "resources",
                                "shell", "tray",  "updater", "webview", "window"};

// Operations that exist in the framework's modules but are not granted.
const std::string kNotGranted[] = {
    "window:maximize",
    "window:unmaximize",
    "window:unminimize",
    "window:center",
    "window:set_title",
    "window:set_decorations",
    "window:set_resizable",
    "window:set_fullscreen",
    "window:set_min_size",
    "window:set_max_size",
    "window:start_resize_dragging",
    "window:create",
    "window:set_icon",
    "window:set_shadow",
    "window:set_skip_taskbar",
    "webview:create_webview",
    "webview:webview_show",
    "webview:webview_hide",
    "webview:webview_close",
    "webview:set_webview_size",
    "webview:set_webview_position",
    "app:app_show",
    "app:app_hide",
    "app:set_app_theme",
    "shell:execute",
    "shell:spawn",
    "shell:kill",
    "shell:stdin_write",
    "event:emit_all",
    "updater:uninstall",
    "window:Minimize",
    "Window:minimize",
    "window:minimize ",
    "window:",
    "window",
    "",
};

// Program commands, each with arguments it answers without an argument error.
struct NativeCall {
  // Command name as the page sends it, with no "fw:" prefix.
  std::string name;
  json args;
};
// Each entry is expected to resolve when allowed; pick_directory relies on the folder picker hook
// installed in SetUp, and the download-directory commands read the user-dirs file SetUp writes.
const NativeCall kNative[] = {
    {"open_url", {{"url", "ftp://files.example/"}}},
    {"get_download_dir", json::object()},
    {"default_backup_dir", json::object()},
    {"pick_directory", json::object()},
};

// One call to make and the answer expected for it.
struct GateCase {
  std::string command;  // as the page sends it
  json args;
  // Window label the call claims to come from; this is what the table's window list is matched
  // against.
  std::string window;
  // Web-view label; grants list no web views, so this value alone never changes the outcome.
  std::string webview;
  fw::CallOrigin origin;
  // True expects a resolved answer; false expects a rejection carrying the exact "not allowed by
  // ACL" text.
  bool allowed;
};

// Builds the full matrix: 109 granted operations times 18 cases (8 per allowed window, 9 near-miss
// windows, 1 web-view-only match) is 1962, plus 36 refused operations times 2 windows is 72, plus
// 4 commands times 5 windows times 2 origins is 40, giving 2074 cases.
std::vector<GateCase> gate_cases() {
  std::vector<GateCase> cases;
  const std::string windows[] = {"main", "qr-dock"};
  // Near misses by case, trailing space, prefix, suffix and wildcard; each must be refused, so a
  // window matches only on exact equality.
  const std::string others[] = {"other",  "Main",        "MAIN", "main ", "qr-dock2",
                                "qr-doc", "second-dock", "*",    ""};
  for (std::string_view op : app_capability_operations()) {
    std::string cmd = "fw:" + std::string(op);
    for (const auto& w : windows) {
      cases.push_back({cmd, json::object(), w, w, kLocal, true});
      // Window matches but the web view is unrelated; still allowed because grants carry no
      // web-view list.
      cases.push_back({cmd, json::object(), w, "some-webview", kLocal, true});
      cases.push_back({cmd, json::object(), w, w, kRemote, false});
      cases.push_back({cmd, json::object(), w, w, kRemoteLoopback, false});
    }
    for (const auto& o : others) cases.push_back({cmd, json::object(), o, o, kLocal, false});
    // The web-view label grants nothing: the table has no web-view patterns.
    cases.push_back({cmd, json::object(), "other", "main", kLocal, false});
  }
  // Refused operations include case and whitespace variants, an empty operation and a bare module
  // name, so only exact table keys pass.
  for (const auto& op : kNotGranted) {
    for (const auto& w : windows) cases.push_back({"fw:" + op, json::object(), w, w, kLocal, false});
  }
  for (const auto& n : kNative) {
    // Program commands are allowed from any window, even "other" and an empty label, and are
    // refused only for a remote origin.
    for (const std::string w : {"main", "qr-dock", "other", "second-dock", ""}) {
      cases.push_back({n.name, n.args, w, w, kLocal, true});
      cases.push_back({n.name, n.args, w, w, kRemote, false});
    }
  }
  return cases;
}

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The XDG user-dirs file goes under the temporary config directory, so download-directory
    // lookups resolve inside the temporary HOME instead of the real one.
    tmp_.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    setenv("HOME", tmp_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp_.sub("config").c_str(), 1);
    // The hook answers with no folder, so pick_directory returns without opening a dialog.
    platform::set_folder_picker_hook_for_testing([](const std::string&) { return std::nullopt; });
    for (const auto& m : kModules) {
      // Captures the module name by value so each stub can build its "module:operation" answer
      // when it runs later.
      app_.app().register_module(m, [m](const std::string& operation, fw::Invoke& invoke) {
        invoke.responder->resolve(json(m + ":" + operation));
      });
    }
  }
  // Removes the hook so it does not leak into tests that run afterwards.
  void TearDown() override { platform::set_folder_picker_hook_for_testing(nullptr); }

  // Declared before app_, so the directory exists before the app is built and outlives it.
  testing::TempDir tmp_;
  TestApp app_;
};

TEST_F(GateTest, CallsFromEachWindowAndOrigin) {
  for (const GateCase& c : gate_cases()) {
    SCOPED_TRACE(c.command + " window=" + json(c.window).dump() + " webview=" + json(c.webview).dump() +
                 " origin=" + c.origin.url);
    // Arguments are the command, its body, the window label, the origin and the web-view label, in
    // that order.
    auto log = app_.call(c.command, fw::InvokeBody::from_json(c.args), c.window, c.origin, c.webview);
    auto answers = log->answers();
    // Exactly one answer per call: a gate that dropped the call or answered twice fails here.
    ASSERT_EQ(answers.size(), 1u);
    if (c.allowed) {
      EXPECT_TRUE(answers[0].resolved) << answers[0].json_text;
      if (c.command.starts_with("fw:")) {
        // The stub's echo proves the call reached the right module with the right operation name.
        EXPECT_EQ(answers[0].json_text, json(c.command.substr(3)).dump());
      }
    } else {
      EXPECT_FALSE(answers[0].resolved);
      EXPECT_EQ(answers[0].json_text, json("Command " + c.command + " not allowed by ACL").dump());
    }
  }
}

TEST(PermissionTableTest, Shape) {
  fw::PermissionTable table = app_capability();
  auto ops = app_capability_operations();
  // The operation list and the allowed map must both hold exactly 109 entries.
  EXPECT_EQ(ops.size(), 109u);
  EXPECT_EQ(table.allowed.size(), 109u);
  EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end()));
  EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), ops.size());
  // Walks the allowed map in step with the sorted operation list, so the map's iteration order
  // must match that sort.
  auto it = table.allowed.begin();
  for (std::string_view op : ops) {
    ASSERT_NE(it, table.allowed.end());
    EXPECT_EQ(it->first, op);
    // Every operation carries exactly one grant: local context, no remote URL pattern, only the
    // two windows, no web views and no scope.
    ASSERT_EQ(it->second.size(), 1u) << op;
    const fw::CommandGrant& g = it->second[0];
    EXPECT_EQ(g.context, fw::ExecutionContext::Local);
    EXPECT_TRUE(g.remote_url_pattern.empty());
    EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "qr-dock"}));
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope.has_value());
    // The text before the first colon must name a registered module; an operation without a colon
    // fails here.
    std::size_t colon = op.find(':');
    ASSERT_NE(colon, std::string_view::npos) << op;
    EXPECT_NE(std::find(std::begin(kModules), std::end(kModules), op.substr(0, colon)), std::end(kModules))
        << op;
    ++it;
  }
  // Nothing is denied or scoped and no app-wide permissions are set, so the allowed map alone
  // decides each framework call.
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.app_permissions);
  for (const auto& n : kNative) {
    // No table key contains a program command's name, even as a substring, so those commands are
    // gated by origin only and not by this table.
    for (const auto& [op, grants] : table.allowed) EXPECT_EQ(op.find(n.name), std::string::npos);
  }
}

}  // namespace
}  // namespace velloom
