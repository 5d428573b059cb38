// Window permissions and the framework's window, web-view and event
// operations against the real web view: the tool window "qr-dock", another
// label, and a page of another origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <csignal>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"

// From GDK's X11 header, which is not included for its macros (None, Status).
extern "C" const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);

namespace {

// Starts a window manager once per suite when one can run. The tests open tool windows from the
// main page and check them both through the framework's commands and through the GTK records.
class WindowsTest : public velloom::e2e::AppTest {
 protected:
  // Maximize needs a window manager; plain Xvfb has none.
  static void SetUpTestSuite() {
    // Only with a display set and openbox installed. In the child, execl replaces the process; if
    // it fails, _exit(127) keeps the child out of the parent's test code.
    if (std::getenv("DISPLAY") && access("/usr/bin/openbox", X_OK) == 0) {
      wm_pid_ = fork();
      if (wm_pid_ == 0) {
        execl("/usr/bin/openbox", "openbox", "--sm-disable", nullptr);
        _exit(127);
      }
      // A half-second head start; window_manager_ready() still polls for the manager.
      usleep(500000);
    }
  }
  static void TearDownTestSuite() {
    if (wm_pid_ > 0) {
      // Terminates the manager and reaps it, so no zombie outlives the suite.
      kill(wm_pid_, SIGTERM);
      waitpid(wm_pid_, nullptr, 0);
    }
  }
  // -1 when no manager was started; a failed fork also gives -1, so the checks use wm_pid_ <= 0.
  static inline pid_t wm_pid_ = -1;

  // Waits until the window manager runs on the display (it starts in the
  // background); false when none appears.
  static bool window_manager_ready() {
    if (wm_pid_ <= 0 || !fw::gtk::testing::Harness::display_available()) return false;
    // Up to 100 polls of 100 ms, about 10 s; a name of "unknown" counts as no manager yet.
    for (int i = 0; i < 100; ++i) {
      const char* name = gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
      if (name && std::string(name) != "unknown") return true;
      g_usleep(100000);
    }
    return false;
  }

  // Opens a tool window from the main window and waits for its page.
  void open_window(const std::string& label) {
    // The label is pasted into the script between single quotes, so it must not contain one. The
    // dock=qr query makes the page load the tool-window view.
    auto r = js("main", "await window.__SHELL__.core.invoke('fw:webview:create_webview_window', {label: '" +
                            label +
                            "', options: {url: 'index.html?dock=qr&tab=chat', width: 420, height: 640, "
                            "decorations: false}}); return true;");
    ASSERT_EQ(r, true);
    ASSERT_TRUE(harness_->wait_loaded(label));
  }
};

TEST_F(WindowsTest, ToolWindowOperationsTakeEffect) {
  open_window("qr-dock");
  fw::gtk::WindowRecord* dock = harness_->backend().find("qr-dock");
  ASSERT_NE(dock, nullptr);
  // decorations: false reaches GTK as an undecorated window.
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(dock->window)));
  EXPECT_EQ(
      js("main", "return (await window.__SHELL__.core.invoke('fw:window:get_all_windows', {})).sort();"),
      nlohmann::json::array({"main", "qr-dock"}));

  // The tool window reads its own place and size and pins itself.
  auto geo = js("qr-dock", R"(
    const inv = window.__SHELL__.core.invoke;
    return { size: await inv('fw:window:outer_size', {label: 'qr-dock'}),
             pos: await inv('fw:window:outer_position', {label: 'qr-dock'}),
             scale: await inv('fw:window:scale_factor', {label: 'qr-dock'}),
             pin: await inv('fw:window:set_always_on_top', {label: 'qr-dock', value: true}),
             pinned: await inv('fw:window:is_always_on_top', {label: 'qr-dock'}) };)");
  // The outer size is the requested 420x640 at scale 1.0.
  EXPECT_EQ(geo["size"]["width"], 420);
  EXPECT_EQ(geo["size"]["height"], 640);
  EXPECT_EQ(geo["scale"], 1.0);
  EXPECT_EQ(geo["pinned"], true);
  // Pinning shows up in the backend's window record as well as in the page's answer.
  EXPECT_TRUE(dock->always_on_top);

  // The main window hides, shows and focuses the tool window by label.
  EXPECT_EQ(js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    await inv('fw:window:hide', {label: 'qr-dock'});
    const hidden = await inv('fw:window:is_visible', {label: 'qr-dock'});
    await inv('fw:window:show', {label: 'qr-dock'});
    await inv('fw:window:set_focus', {label: 'qr-dock'});
    const shown = await inv('fw:window:is_visible', {label: 'qr-dock'});
    return [hidden, shown];)"),
            nlohmann::json::array({false, true}));

  // Maximize state read back through the allowed toggle.
  EXPECT_EQ(js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    await inv('fw:window:toggle_maximize', {label: 'main'});
    await new Promise(r => setTimeout(r, 200));
    return await inv('fw:window:is_maximized', {label: 'main'});)"),
            true);
}

TEST_F(WindowsTest, EventsCrossWindows) {
  open_window("qr-dock");
  // The listener pushes onto window.__events of the tool window's page.
  js("qr-dock", R"(
    await window.__SHELL__.event.listen('dock-ping', e => window.__events.push(e.payload));
    return true;)");
  js("main", "await window.__SHELL__.event.emit('dock-ping', {n: 7}); return true;");
  ASSERT_TRUE(harness_->pump_until(
      [&] {
        // Each poll may wait up to 2 s for the script; the whole wait is limited to 5 s.
        auto r = harness_->call_js("qr-dock", "return window.__events.length;", 2000);
        return r.ok() && *r == 1;
      },
      5000));
  EXPECT_EQ(js("qr-dock", "return window.__events[0];"), (nlohmann::json{{"n", 7}}));
}

TEST_F(WindowsTest, AllowedAndRefusedOperationsByWindow) {
  open_window("qr-dock");
  open_window("other-dock");
  // Both the main window and qr-dock get the same answers: the internal toggle is allowed and
  // resolves to null, while plain maximize is refused by the ACL.
  for (const char* label : {"main", "qr-dock"}) {
    auto r = js(label, R"(
      const inv = window.__SHELL__.core.invoke;
      const out = {};
      try { out.toggle = await inv('fw:window:internal_toggle_maximize', {label: 'qr-dock'}); } catch (e) { out.toggle = e; }
      try { await inv('fw:window:maximize', {label: 'qr-dock'}); out.max = 'allowed'; } catch (e) { out.max = e; }
      return out;)");
    EXPECT_EQ(r["toggle"], nullptr) << label;
    EXPECT_EQ(r["max"], "Command fw:window:maximize not allowed by ACL") << label;
  }
  // Another label: no framework operation at all, but native commands work.
  auto other = js("other-dock", R"(
    const inv = window.__SHELL__.core.invoke;
    const out = {};
    try { await inv('fw:event:listen', {event: 'x'}); out.listen = 'allowed'; } catch (e) { out.listen = e; }
    try { await inv('fw:event:emit', {event: 'x'}); out.emit = 'allowed'; } catch (e) { out.emit = e; }
    out.native = typeof (await inv('get_download_dir', {}));
    return out;)");
  EXPECT_EQ(other["listen"], "Command fw:event:listen not allowed by ACL");
  EXPECT_EQ(other["emit"], "Command fw:event:emit not allowed by ACL");
  EXPECT_EQ(other["native"], "string");
}

TEST_F(WindowsTest, PageOfAnotherOriginIsRefusedEverything) {
  // A plain http page served on 127.0.0.1.
  velloom::e2e::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  int fd = listener.fd();
  int port = listener.port();
  std::atomic<bool> stop{false};
  // select() waits at most 100 ms, so the stop flag is checked at least that often. Each
  // connection gets one read of up to 4096 bytes, which is not parsed, then the same fixed page
  // with Connection: close.
  std::thread server([&] {
    while (!stop) {
      timeval tv{0, 100000};
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      std::string body = "<!DOCTYPE html><html><body>remote</body></html>";
      std::string resp =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!write(c, resp.data(), resp.size());
      close(c);
    }
  });
  fw::gtk::WindowRecord* rec = harness_->backend().find("main");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  webkit_web_view_load_uri(rec->webview, url.c_str());
  // First waits up to 2 s for the new load to clear load_finished (the result is ignored), so that
  // wait_loaded does not take the earlier finished load as this one.
  harness_->pump_until([&] { return !rec->load_finished; }, 2000);
  ASSERT_TRUE(harness_->wait_loaded("main"));
  auto r = js("main", R"(
    const out = { origin: location.origin, hasShell: typeof window.__SHELL__ };
    if (window.__SHELL__) {
      const inv = window.__SHELL__.core.invoke;
      try { await inv('fw:window:minimize', {label: 'main'}); out.op = 'allowed'; } catch (e) { out.op = String(e); }
      try { await inv('get_download_dir', {}); out.native = 'allowed'; } catch (e) { out.native = String(e); }
    }
    return out;)");
  // The server is stopped and joined before any expectation is checked.
  stop = true;
  server.join();
  EXPECT_EQ(r["origin"], "http://127.0.0.1:" + std::to_string(port));
  // The page of another origin either has no shell object, or every command from it, framework and
  // native alike, is refused.
  if (r["hasShell"] == "object") {
    EXPECT_NE(r["op"], "allowed");
    EXPECT_NE(r["native"], "allowed");
  }
}

// A page that listens decides on its window's close request; a page that no
// longer listens (reloaded, crashed) never keeps its window from closing.
TEST_F(WindowsTest, CloseRequestsGoToThePageThatListens) {
  open_window("qr-dock");
  fw::gtk::WindowRecord* dock = harness_->backend().find("qr-dock");
  ASSERT_NE(dock, nullptr);
  js("qr-dock", R"(
    window.__closes = 0;
    await window.__SHELL__.window.getCurrentWindow().onCloseRequested(e => { window.__closes++; e.preventDefault(); });
    return true;)");
  // gtk_window_close sends a close request, which the page's handler counts and prevents.
  gtk_window_close(GTK_WINDOW(dock->window));
  ASSERT_TRUE(harness_->pump_until(
      [&] {
        auto r = harness_->call_js("qr-dock", "return window.__closes;", 2000);
        return r.ok() && *r == 1;
      },
      5000));
  ASSERT_NE(harness_->backend().find("qr-dock"), nullptr);  // prevented: still open

  // After a reload the new document has not asked for close requests.
  webkit_web_view_reload(dock->webview);
  // Waits until the reloaded document is complete and has no __closes, meaning the old handler's
  // document is gone.
  ASSERT_TRUE(harness_->pump_until(
      [&] {
        auto r = harness_->call_js(
            "qr-dock", "return window.__closes === undefined && document.readyState === 'complete';", 2000);
        return r.ok() && *r == true;
      },
      10000));
  // With no page listening, the same close request now destroys the window.
  gtk_window_close(GTK_WINDOW(dock->window));
  ASSERT_TRUE(harness_->pump_until([&] { return harness_->backend().find("qr-dock") == nullptr; }, 5000));

  // A handler that does not prevent the close sees the request, then the
  // window closes.
  open_window("qr-dock");
  dock = harness_->backend().find("qr-dock");
  ASSERT_NE(dock, nullptr);
  js("qr-dock", R"(
    await window.__SHELL__.window.getCurrentWindow().onCloseRequested(
        () => window.__SHELL__.event.emit('dock-closing', {}));
    return true;)");
  // The main page counts the event that the qr-dock handler emits during the close it does not
  // prevent; exactly one is expected.
  js("main", R"(
    window.__closing = 0;
    await window.__SHELL__.event.listen('dock-closing', () => window.__closing++);
    return true;)");
  gtk_window_close(GTK_WINDOW(dock->window));
  ASSERT_TRUE(harness_->pump_until([&] { return harness_->backend().find("qr-dock") == nullptr; }, 5000));
  EXPECT_EQ(js("main", "return window.__closing;"), 1);
}

TEST_F(WindowsTest, SizesAndPositionsFromThePageAreChecked) {
  open_window("qr-dock");
  // Sizes must be 1 to 32767 and positions -32767 to 32767, checked both at window creation and by
  // set_size and set_position. Refused creations leave no window behind, so only main and qr-dock
  // remain.
  auto r = js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    const attempt = async (cmd, args) => { try { await inv(cmd, args); return 'ok'; } catch (e) { return e; } };
    return {
      hugeWindow: await attempt('fw:webview:create_webview_window', {label: 'big', options: {width: 1e300}}),
      negativeWindow: await attempt('fw:webview:create_webview_window', {label: 'neg', options: {minHeight: -5}}),
      farWindow: await attempt('fw:webview:create_webview_window', {label: 'far', options: {x: 1e12, y: 0}}),
      zeroSize: await attempt('fw:window:set_size', {label: 'qr-dock', value: {type: 'Logical', width: 0, height: 10}}),
      hugeSize: await attempt('fw:window:set_size', {label: 'qr-dock', value: {type: 'Logical', width: 5e9, height: 10}}),
      farPosition: await attempt('fw:window:set_position', {label: 'qr-dock', value: {type: 'Logical', x: -1e10, y: 0}}),
      size: await attempt('fw:window:set_size', {label: 'qr-dock', value: {type: 'Logical', width: 500, height: 600}}),
      windows: (await inv('fw:window:get_all_windows', {})).sort(),
    };)");
  EXPECT_EQ(r["hugeWindow"], "webview: the option `width` must be a size from 1 to 32767");
  EXPECT_EQ(r["negativeWindow"], "webview: the option `minHeight` must be a size from 1 to 32767");
  EXPECT_EQ(r["farWindow"], "webview: the options `x` and `y` must be numbers from -32767 to 32767");
  EXPECT_EQ(r["zeroSize"], "window: a size must be from 1 to 32767");
  EXPECT_EQ(r["hugeSize"], "window: a size must be from 1 to 32767");
  EXPECT_EQ(r["farPosition"], "window: a position must be from -32767 to 32767");
  EXPECT_EQ(r["size"], "ok");
  EXPECT_EQ(r["windows"], nlohmann::json::array({"main", "qr-dock"}));
}

// A real pointer on the drag region, through the X server and the window
// manager: a double click toggles maximize however fast it comes, a press
// that moves drags the window, and a click alone does neither.
class DragRegionTest : public WindowsTest {
 protected:
  void SetUp() override {
    // Checked before the base SetUp, so a skipped test never starts the application.
    if (access("/usr/bin/xdotool", X_OK) != 0 || !window_manager_ready())
      GTEST_SKIP() << "needs openbox and xdotool";
    WindowsTest::SetUp();
    main_ = harness_->backend().find("main");
    ASSERT_NE(main_, nullptr);
    // Raises the main window and gives it 300 ms to be mapped and placed before any pointer events
    // arrive.
    gtk_window_present(GTK_WINDOW(main_->window));
    harness_->pump_for(300);
  }

  // Runs xdotool with these commands while the main loop keeps running.
  void pointer(const std::vector<std::string>& commands) {
    std::vector<std::string> argv_text{"xdotool"};
    argv_text.insert(argv_text.end(), commands.begin(), commands.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // xdotool runs as a child while pump_until keeps the GTK main loop handling the events it
    // produces; WNOHANG polling reaps it within 20 s, and it must exit with 0.
    pid_t pid = fork();
    if (pid == 0) {
      execv("/usr/bin/xdotool", argv.data());
      _exit(127);
    }
    int status = -1;
    ASSERT_TRUE(harness_->pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // A point of the drag region (the page's top bar) on the screen.
  std::pair<int, int> on_the_bar(int x = 300) {
    int ox = 0, oy = 0;
    // Screen coordinates of the web view's origin plus (x, 30); 30 pixels down is taken as a point
    // on the page's top bar.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_->webview)), &ox, &oy);
    return {ox + x, oy + 30};
  }
  std::pair<int, int> place() {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(main_->window), &x, &y);
    return {x, y};
  }
  bool maximized() { return gtk_window_is_maximized(GTK_WINDOW(main_->window)); }
  bool settles_maximized(bool want) {
    // Waits up to 8 s for the window manager to reach the wanted state.
    return harness_->pump_until([&] { return maximized() == want; }, 8000);
  }
  // The click counts of the presses the page saw, for a failure's message.
  void record_presses() {
    js("main", R"(
      window.__presses = [];
      document.addEventListener('mousedown', e => window.__presses.push(e.detail), true);
      return true;)");
  }
  std::string presses() { return js("main", "return window.__presses;").dump(); }

  fw::gtk::WindowRecord* main_ = nullptr;
};

TEST_F(DragRegionTest, DoubleClickTogglesMaximizeHoweverFast) {
  ASSERT_FALSE(maximized());
  record_presses();
  // Back to back as a touchpad tap gives them, and at an ordinary pace.
  for (const char* delay_ms : {"1", "80"}) {
    for (bool want : {true, false}) {
      auto [x, y] = on_the_bar();
      pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay",
               delay_ms, "1"});
      ASSERT_TRUE(settles_maximized(want))
          << "delay " << delay_ms << " ms, maximized wanted " << want << ", presses seen " << presses();
      // Without this pause, the next pair of clicks could join the last ones into a triple click.
      harness_->pump_for(800);  // the window settles, and the double-click time passes
    }
  }
}

TEST_F(DragRegionTest, PressAndMoveDragsAndAClickDoesNot) {
  ASSERT_FALSE(maximized());
  auto before = place();
  auto [x, y] = on_the_bar();
  // A single click: the window neither moves nor maximizes.
  pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  harness_->pump_for(700);
  EXPECT_EQ(place(), before);
  EXPECT_FALSE(maximized());

  // Press, move with the button held, release: the window follows.
  pointer({"mousemove",
           std::to_string(x),
           std::to_string(y),
           "mousedown",
           "1",
           "sleep",
           "0.2",
           "mousemove",
           std::to_string(x + 4),
           std::to_string(y + 2),
           "sleep",
           "0.1",
           "mousemove",
           std::to_string(x + 40),
           std::to_string(y + 20),
           "sleep",
           "0.1",
           "mousemove",
           std::to_string(x + 120),
           std::to_string(y + 60),
           "sleep",
           "0.3",
           "mouseup",
           "1"});
  ASSERT_TRUE(harness_->pump_until([&] { return place().first - before.first >= 60; }, 3000))
      << "from " << before.first << "," << before.second << " to " << place().first << "," << place().second;
  EXPECT_GE(place().second - before.second, 30);
  EXPECT_FALSE(maximized());
}

TEST_F(WindowsTest, MaximizableAnswersTheTruth) {
  // A window created with resizable: false answers false to is_maximizable but stays minimizable.
  auto r = js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    await inv('fw:webview:create_webview_window', {label: 'fixed', options: {resizable: false}});
    return { main: await inv('fw:window:is_maximizable', {label: 'main'}),
             fixed: await inv('fw:window:is_maximizable', {label: 'fixed'}),
             fixedResizable: await inv('fw:window:is_resizable', {label: 'fixed'}),
             minimizable: await inv('fw:window:is_minimizable', {label: 'fixed'}) };)");
  EXPECT_EQ(r["main"], true);
  EXPECT_EQ(r["fixed"], false);  // a window that cannot be resized cannot be maximized
  EXPECT_EQ(r["fixedResizable"], false);
  EXPECT_EQ(r["minimizable"], true);
}

// Window settings of the configuration that the window system carries out.
class ConfiguredWindowTest : public WindowsTest {
 protected:
  // Only the private home is prepared; each test starts the application itself, with its own
  // context.
  void SetUp() override { use_private_home(); }
};

// Each case starts the application with the setting on its main window and
// waits for the window system's state that shows it.
TEST_F(ConfiguredWindowTest, SettingsTakeEffect) {
  if (!window_manager_ready()) GTEST_SKIP() << "needs openbox";
  struct Case {
    const char* setting;
    void (*set)(fw::WindowConfig&);
    GdkWindowState shows;
  };
  // Each case switches on one setting of the main window and names the GdkWindowState bit that
  // shows the setting was carried out.
  const Case cases[] = {
      {"fullscreen", [](fw::WindowConfig& w) { w.fullscreen = true; }, GDK_WINDOW_STATE_FULLSCREEN},
      {"alwaysOnBottom", [](fw::WindowConfig& w) { w.always_on_bottom = true; }, GDK_WINDOW_STATE_BELOW},
  };
  for (const Case& c : cases) {
    fw::AppContext ctx = velloom::e2e::program_context();
    // windows.at(0) is the main window; at() throws std::out_of_range if the configuration has
    // none.
    c.set(ctx.config.windows.at(0));
    // 0x20, 0x40 and 0x60 give 32/255 ≈ 0.125, 64/255 ≈ 0.251 and 96/255 ≈ 0.376 as the web view's
    // background components.
    ctx.config.windows.at(0).background_color = "#204060";
    start_app(std::move(ctx));
    fw::gtk::WindowRecord* main = harness_->backend().find("main");
    ASSERT_NE(main, nullptr);
    GdkWindow* gw = gtk_widget_get_window(main->window);
    // EXPECT rather than ASSERT, so the colour is still checked when the state never shows.
    EXPECT_TRUE(harness_->pump_until([&] { return (gdk_window_get_state(gw) & c.shows) != 0; }, 5000))
        << c.setting << ": state " << gdk_window_get_state(gw);
    GdkRGBA bg{};
    webkit_web_view_get_background_color(main->webview, &bg);
    EXPECT_NEAR(bg.red, 0x20 / 255.0, 1e-6);
    EXPECT_NEAR(bg.green, 0x40 / 255.0, 1e-6);
    EXPECT_NEAR(bg.blue, 0x60 / 255.0, 1e-6);
    // Closes the application before the next case starts another one.
    harness_.reset();
  }
}

TEST_F(ConfiguredWindowTest, AColourThatIsNoneStopsTheStart) {
  if (!fw::gtk::testing::Harness::display_available()) GTEST_SKIP() << "no display";
  fw::AppContext ctx = velloom::e2e::program_context();
  ctx.config.windows.at(0).background_color = "ink";
  // Started through the harness directly, because start_app fails the test when the start fails,
  // which is the outcome expected here.
  harness_ = std::make_unique<fw::gtk::testing::Harness>();
  auto started = harness_->start(std::move(ctx));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "window main: the background colour ink is not a CSS colour");
}

TEST_F(WindowsTest, DestroyingEveryWindowEndsWithZero) {
  open_window("qr-dock");
  // qr-dock is destroyed and awaited; main is destroyed from a timer, so this script can return
  // before the last window goes and the application ends with exit code 0.
  js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    await inv('fw:window:destroy', {label: 'qr-dock'});
    setTimeout(() => inv('fw:window:destroy', {label: 'main'}), 0);
    return true;)");
  ASSERT_TRUE(harness_->pump_until([&] { return harness_->exit_code().has_value(); }, 5000));
  EXPECT_EQ(*harness_->exit_code(), 0);
}

}  // namespace
