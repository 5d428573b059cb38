// The framework's page protocol without a display: the operations drive the
// backend and answer as the page expects, events reach only the documents
// that listen, the close request goes to the page that handles it, and IPC
// requests become invokes (or clear refusals).
#include <gtest/gtest.h>

#include <memory>

#include "fw/app.h"
#include "fw/ipc.h"
#include "fw/operations.h"
#include "fw/page_api.h"
#include "fw/protocol.h"
#include "recording_backend.h"

namespace {

using nlohmann::json;
using protocol_test::RecordingBackend;

// resolved is true when the responder resolved and false when it rejected. value is the answer's
// JSON text, parsed; for a rejection that is the error message as a JSON string.
struct Answer {
  bool resolved = false;
  json value;
};

// Builds a PageProtocol over a RecordingBackend with one window titled "Main title" before each
// test. The page server echoes the request URL and throws on URLs holding "throw". The command
// handler answers only "echo".
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // The backend starts with the protocol before the configured windows are opened. The setup log
  // is then discarded, so later take_log calls show only what a test itself causes.
  void start(std::vector<fw::WindowConfig> windows = {main_window()}) {
    fw::AppContext ctx;
    ctx.config.product_name = "Product";
    ctx.config.version = "1.2.3";
    ctx.config.identifier = "com.example.product";
    ctx.config.windows = std::move(windows);
    // The body is the request URL itself, which PageRequestsAreAnsweredFromTheRuntime checks. A
    // URL holding "throw" makes the server throw, and that must still come back as status 500.
    ctx.page_server = [](const fw::PageRequest& r) {
      if (r.url.find("throw") != std::string::npos) throw std::runtime_error("out of memory");
      fw::PageResponse resp;
      resp.headers = {{"Content-Type", "text/plain"}};
      resp.body.assign(r.url.begin(), r.url.end());
      return resp;
    };
    ctx.page_api_scripts = {"/* api */"};
    // echo records its payload in handled, turning raw bytes into a JSON string, and resolves with
    // it. Returning false marks any other command as not handled by this handler.
    fw::CommandHandler handler = [this](fw::Invoke& inv) {
      if (inv.command == "echo") {
        handled.push_back(inv.payload.is_raw()
                              ? json(std::string(inv.payload.raw().begin(), inv.payload.raw().end()))
                              : inv.payload.json());
        inv.responder->resolve(handled.back());
        return true;
      }
      return false;
    };
    // No plugins.
    protocol = std::make_unique<fw::PageProtocol>(backend, std::move(ctx),
                                                  std::vector<std::unique_ptr<fw::Plugin>>{}, handler);
    ASSERT_TRUE(backend.start(*protocol).ok());
    auto opened = protocol->open_configured_windows();
    ASSERT_TRUE(opened.ok()) << opened.error();
    backend.take_log();
  }

  static fw::WindowConfig main_window() {
    fw::WindowConfig w;
    w.title = "Main title";
    return w;
  }

  // Dispatches an invoke as if from the local page in window `from`. The responder holds shared
  // pointers, so it may outlive this call. done is checked right after dispatch, so an operation
  // that answers only later fails here.
  Answer call(const std::string& command, json args = json::object(), const std::string& from = "main") {
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<bool>(false);
    fw::Invoke inv;
    inv.command = command;
    inv.payload = fw::InvokeBody::from_json(std::move(args));
    inv.window_label = from;
    inv.webview_label = from;
    inv.origin.kind = fw::OriginKind::Local;
    inv.origin.url = "app://localhost";
    inv.responder = std::make_shared<fw::Responder>([answer, done](bool resolved, std::string text) {
      answer->resolved = resolved;
      answer->value = json::parse(text);
      *done = true;
    });
    protocol->app().dispatch(std::move(inv));
    EXPECT_TRUE(*done) << command << " was not answered at once";
    return *answer;
  }

  void open(const std::string& label) {
    // The page operation creates the window. Its log entries are then dropped, so a test sees only
    // its own calls.
    ASSERT_TRUE(call("fw:webview:create_webview_window", {{"label", label}}).resolved);
    backend.take_log();
  }

  // The events delivered as scripts: {label, event record}.
  std::vector<std::pair<std::string, json>> delivered() {
    std::vector<std::pair<std::string, json>> out;
    for (const std::string& line : backend.take_log()) {
      // Only "eval <label> <script>" lines carry event deliveries; other backend calls are
      // skipped.
      if (line.rfind("eval ", 0) != 0) continue;
      std::size_t space = line.find(' ', 5);
      std::string label = line.substr(5, space - 5);
      std::string script = line.substr(space + 1);
      std::size_t open = script.find(".event(");
      if (open == std::string::npos) continue;
      // Takes the text between ".event(" and the final character, which is assumed to be ")". For
      // "x.event({})", open is 1, the argument starts at 8, and its length is 11 - 1 - 8 = 2,
      // giving "{}".
      out.emplace_back(label, json::parse(script.substr(open + 7, script.size() - open - 8)));
    }
    return out;
  }

  // Declared before protocol, so the protocol is destroyed first.
  RecordingBackend backend;
  std::unique_ptr<fw::PageProtocol> protocol;
  // Every payload echo received, in order. BadRequestsAreRefusedClearly checks it stays empty.
  std::vector<json> handled;
};

TEST_F(ProtocolTest, WindowOperationsDriveTheBackend) {
  open("dock");
  // At scale 2, physical values are halved into logical ones: a Physical size of 500x400 becomes
  // resize 250x200, and a Physical position of -20,40 becomes move -10,20.
  backend.scale = 2;
  struct Case {
    const char* command;
    json args;
    std::vector<std::string> calls;
    bool resolved;
    json value;
  };
  // These cases fix several rules. A missing or non-text label targets the calling window, main. A
  // non-boolean value, such as "yes", sets always-on-top off. Sizes run from 1 to 32767 and
  // positions from -32767 to 32767. The target window is checked before platform support, so
  // center on an unknown label reports the label. Queries cause no backend calls.
  const Case cases[] = {
      {"fw:window:minimize", {{"label", "dock"}}, {"minimize dock"}, true, nullptr},
      {"fw:window:minimize", json::object(), {"minimize main"}, true, nullptr},  // the calling window
      {"fw:window:minimize", {{"label", 7}}, {"minimize main"}, true, nullptr},  // not a label: the caller
      {"fw:window:toggle_maximize", {{"label", "dock"}}, {"set_maximized dock 1"}, true, nullptr},
      {"fw:window:internal_toggle_maximize", {{"label", "dock"}}, {"set_maximized dock 0"}, true, nullptr},
      {"fw:window:maximize", json::object(), {"set_maximized main 1"}, true, nullptr},
      {"fw:window:unmaximize", json::object(), {"set_maximized main 0"}, true, nullptr},
      {"fw:window:hide", {{"label", "dock"}}, {"set_visible dock 0"}, true, nullptr},
      {"fw:window:is_visible", {{"label", "dock"}}, {}, true, false},
      {"fw:window:show", {{"label", "dock"}}, {"set_visible dock 1"}, true, nullptr},
      {"fw:window:set_focus", {{"label", "dock"}}, {"focus dock"}, true, nullptr},
      {"fw:window:set_always_on_top",
       {{"label", "dock"}, {"value", true}},
       {"set_always_on_top dock 1"},
       true,
       nullptr},
      {"fw:window:is_always_on_top", {{"label", "dock"}}, {}, true, true},
      {"fw:window:set_always_on_top",
       {{"label", "dock"}, {"value", "yes"}},
       {"set_always_on_top dock 0"},
       true,
       nullptr},
      {"fw:window:is_minimized", json::object(), {}, true, true},
      {"fw:window:is_maximizable", json::object(), {}, true, true},
      {"fw:window:title", json::object(), {}, true, "Main title"},
      {"fw:window:theme", json::object(), {}, true, "dark"},
      {"fw:window:scale_factor", json::object(), {}, true, 2.0},
      {"fw:window:outer_position", json::object(), {}, true, {{"x", 20}, {"y", 40}}},
      {"fw:window:inner_position", json::object(), {}, true, {{"x", 20}, {"y", 100}}},
      {"fw:window:outer_size", json::object(), {}, true, {{"width", 1600}, {"height", 1260}}},
      {"fw:window:inner_size", json::object(), {}, true, {{"width", 1600}, {"height", 1200}}},
      {"fw:window:set_size",
       {{"value", {{"type", "Logical"}, {"width", 500}, {"height", 400}}}},
       {"resize main 500x400"},
       true,
       nullptr},
      {"fw:window:set_size",
       {{"value", {{"type", "Physical"}, {"width", 500}, {"height", 400}}}},
       {"resize main 250x200"},
       true,
       nullptr},
      {"fw:window:set_position",
       {{"value", {{"type", "Physical"}, {"x", -20}, {"y", 40}}}},
       {"move main -10,20"},
       true,
       nullptr},
      {"fw:window:set_size", {{"value", 5}}, {}, false, "window: the argument `value` must be an object"},
      {"fw:window:set_size", {{"value", {{"width", 5}}}}, {}, false, "window: a size needs width and height"},
      {"fw:window:set_position", {{"value", {{"x", 5}}}}, {}, false, "window: a position needs x and y"},
      {"fw:window:set_size",
       {{"value", {{"width", 0}, {"height", 5}}}},
       {},
       false,
       "window: a size must be from 1 to 32767"},
      {"fw:window:set_position",
       {{"value", {{"x", 1e10}, {"y", 5}}}},
       {},
       false,
       "window: a position must be from -32767 to 32767"},
      {"fw:window:start_dragging", json::object(), {"start_dragging main"}, true, nullptr},
      {"fw:window:minimize", {{"label", "nowhere"}}, {}, false, "window: no window with the label nowhere"},
      // An operation this backend lacks: the target is checked first.
      {"fw:window:center", {{"label", "nowhere"}}, {}, false, "window: no window with the label nowhere"},
      {"fw:window:center",
       json::object(),
       {},
       false,
       "operation window:center is not supported by this platform"},
      {"fw:window:get_all_windows", json::object(), {}, true, {"dock", "main"}},
      {"fw:webview:get_all_webviews", json::object(), {}, true, {"dock", "main"}},
      {"fw:webview:create_webview",
       json::object(),
       {},
       false,
       "operation webview:create_webview is not supported by this platform"},
      {"fw:app:version", json::object(), {}, true, "1.2.3"},
      {"fw:app:name", json::object(), {}, true, "Product"},
      {"fw:app:identifier", json::object(), {}, true, "com.example.product"},
      {"fw:app:framework_version", json::object(), {}, true, fw::kFrameworkVersion},
      {"fw:app:supports_multiple_windows", json::object(), {}, true, true},
      {"fw:app:bundle_type", json::object(), {}, true, nullptr},
      {"fw:app:show", json::object(), {}, false, "operation app:show is not supported by this platform"},
      {"fw:resources:close",
       {{"rid", -1}},
       {},
       false,
       "resources: the argument `rid` must be a resource handle"},
      {"fw:resources:close", {{"rid", 99u}}, {}, false, "resources: no resource with this handle"},
      {"fw:resources:open",
       json::object(),
       {},
       false,
       "operation resources:open is not supported by this platform"},
      {"fw:menu:new", json::object(), {}, false, "operation menu:new is not supported by this platform"},
  };
  // Each case checks the outcome, the answer, and the exact backend calls it caused.
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_EQ(a.resolved, c.resolved) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.value, c.value) << c.command << " " << c.args.dump();
    EXPECT_EQ(backend.take_log(), c.calls) << c.command << " " << c.args.dump();
  }
  // A handle the framework gave out is released once.
  std::uint32_t rid = protocol->handle()->resources().add(std::make_shared<int>(1));
  EXPECT_TRUE(call("fw:resources:close", {{"rid", rid}}).resolved);
  EXPECT_FALSE(call("fw:resources:close", {{"rid", rid}}).resolved);
}

TEST_F(ProtocolTest, NewWindowsFromThePage) {
  Answer a = call("fw:webview:create_webview_window", {{"label", "dock"},
                                                       {"options",
                                                        {{"url", "index.html?dock=qr"},
                                                         {"width", 420},
                                                         {"height", 640},
                                                         {"decorations", false},
                                                         {"alwaysOnTop", true}}}});
  ASSERT_TRUE(a.resolved) << a.value;
  EXPECT_EQ(backend.take_log(), std::vector<std::string>{"create dock app://localhost/index.html?dock=qr"});
  const auto& dock = backend.windows.at("dock");
  EXPECT_EQ(dock.config.width, 420);
  EXPECT_EQ(dock.config.height, 640);
  EXPECT_EQ(dock.config.title, "dock");
  EXPECT_FALSE(dock.config.decorations);
  EXPECT_TRUE(dock.config.always_on_top);
  // The page API first, then the script that tells it the window's label.
  ASSERT_EQ(dock.scripts.size(), 2u);
  EXPECT_EQ(dock.scripts[0], "/* api */");
  EXPECT_EQ(dock.scripts[1], fw::page_api_call(fw::kPageApiObject, "__setLabel", {"dock"}));

  struct Case {
    json args;
    std::string error;
  };
  // A label must be text and not already in use. Only pages of the application may be opened.
  // Sizes must be from 1 to 32767, so 1e300 and -5 are refused. x and y must be from -32767 to
  // 32767.
  const Case refused[] = {
      {{{"options", json::object()}}, "webview: the argument `label` must be a text"},
      {{{"label", "dock"}}, "a window with the label dock already exists"},
      {{{"label", "far"}, {"options", {{"url", "https://example.com/"}}}},
       "webview: only pages of the application can be opened"},
      {{{"label", "big"}, {"options", {{"width", 1e300}}}},
       "webview: the option `width` must be a size from 1 to 32767"},
      {{{"label", "neg"}, {"options", {{"minHeight", -5}}}},
       "webview: the option `minHeight` must be a size from 1 to 32767"},
      {{{"label", "far"}, {"options", {{"x", 1e12}, {"y", 0}}}},
       "webview: the options `x` and `y` must be numbers from -32767 to 32767"},
  };
  for (const Case& c : refused) {
    Answer r = call("fw:webview:create_webview_window", c.args);
    EXPECT_FALSE(r.resolved) << c.args.dump();
    EXPECT_EQ(r.value, c.error) << c.args.dump();
  }
  // A window the toolkit could not create is not kept.
  backend.refused_label = "broken";
  Answer broken = call("fw:webview:create_webview_window", {{"label", "broken"}});
  EXPECT_EQ(broken.value, "no room for broken");
  EXPECT_FALSE(protocol->has_window("broken"));
  EXPECT_EQ(call("fw:window:get_all_windows").value, json({"dock", "main"}));
}

TEST_F(ProtocolTest, EventsReachOnlyTheDocumentsThatListen) {
  open("dock");
  open("other");
  // The third argument is the calling window, so each listen is recorded for that window's
  // document.
  ASSERT_TRUE(call("fw:event:listen", {{"event", "ping"}}, "dock").resolved);
  ASSERT_TRUE(call("fw:event:listen", {{"event", "ping"}}, "other").resolved);
  // Emitted from main, it reaches the two listeners and not main, which did not listen.
  ASSERT_TRUE(call("fw:event:emit", {{"event", "ping"}, {"payload", {{"n", 7}}}}).resolved);
  auto got = delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "dock");
  EXPECT_EQ(got[1].first, "other");
  EXPECT_EQ(got[0].second["event"], "ping");
  EXPECT_EQ(got[0].second["payload"], json({{"n", 7}}));
  const auto first_id = got[0].second["id"].get<std::uint64_t>();

  // To one window, by label; the id grows with every delivery.
  ASSERT_TRUE(call("fw:event:emit_to", {{"event", "ping"}, {"target", "other"}}).resolved);
  got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "other");
  EXPECT_EQ(got[0].second["payload"], nullptr);
  EXPECT_GT(got[0].second["id"].get<std::uint64_t>(), first_id);

  // Unlisten, and a new document in a window, end its listening.
  ASSERT_TRUE(call("fw:event:unlisten", {{"event", "ping"}}, "dock").resolved);
  // A new document in other drops that window's listens. With dock unlistened too, nothing is
  // delivered.
  protocol->document_started("other");
  ASSERT_TRUE(call("fw:event:emit", {{"event", "ping"}}).resolved);
  EXPECT_TRUE(delivered().empty());

  // The application handle delivers by the same rule, on the main thread.
  ASSERT_TRUE(call("fw:event:listen", {{"event", "update"}}, "dock").resolved);
  // Work from the application handle is queued for the main thread. backend.pump runs the queue,
  // and only then is the event delivered.
  protocol->handle()->emit_event("update", {{"v", 1}});
  EXPECT_TRUE(delivered().empty());  // not before the main thread runs it
  backend.pump();
  got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "dock");
  EXPECT_EQ(got[0].second["payload"], json({{"v", 1}}));

  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The event name is checked before the operation name, so fw:event:other with no event fails on
  // the event. With an event, it is reported as unsupported. emit_to also needs target to be a
  // text label.
  const Case refused[] = {
      {"fw:event:emit", json::object(), "event: the argument `event` must be a non-empty text"},
      {"fw:event:listen", {{"event", ""}}, "event: the argument `event` must be a non-empty text"},
      {"fw:event:emit", {{"event", 3}}, "event: the argument `event` must be a non-empty text"},
      {"fw:event:other", json::object(), "event: the argument `event` must be a non-empty text"},
      {"fw:event:other", {{"event", "x"}}, "operation event:other is not supported by this platform"},
      {"fw:event:emit_to", {{"event", "x"}}, "event: the argument `target` must be a window label"},
      {"fw:event:emit_to",
       {{"event", "x"}, {"target", 1}},
       "event: the argument `target` must be a window label"},
  };
  for (const Case& c : refused) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.resolved) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.value, c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(ProtocolTest, CloseRequestsGoToThePageThatListens) {
  open("dock");
  // Nobody listens: the system's close goes through, the page's close too.
  EXPECT_FALSE(protocol->close_requested("dock"));
  ASSERT_TRUE(call("fw:event:listen", {{"event", "window:close-requested"}}, "dock").resolved);
  EXPECT_TRUE(protocol->close_requested("dock"));
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "dock");
  EXPECT_EQ(got[0].second["event"], "window:close-requested");

  // window:close from the page is the same request: the listening page decides.
  ASSERT_TRUE(call("fw:window:close", {{"label", "dock"}}).resolved);
  EXPECT_TRUE(protocol->has_window("dock"));
  EXPECT_EQ(delivered().size(), 1u);

  // After a reload the new document has not asked: the window closes.
  protocol->document_started("dock");
  ASSERT_TRUE(call("fw:window:close", {{"label", "dock"}}).resolved);
  EXPECT_EQ(backend.take_log(), std::vector<std::string>{"destroy dock"});
  EXPECT_FALSE(protocol->has_window("dock"));

  // Destroying the last window ends the application with 0.
  ASSERT_TRUE(call("fw:window:destroy", {{"label", "main"}}).resolved);
  EXPECT_EQ(backend.take_log(), (std::vector<std::string>{"destroy main", "quit 0"}));
}

TEST_F(ProtocolTest, GeometryEventsOnChangeOnly) {
  backend.scale = 2;
  // The first call, with no listener, still records the geometry. That is why the same rectangle
  // below counts as no change.
  protocol->window_configured("main", {0, 0, 800, 600}, 2);
  EXPECT_TRUE(delivered().empty());  // nobody listens
  ASSERT_TRUE(call("fw:event:listen", {{"event", "window:resized"}}).resolved);
  ASSERT_TRUE(call("fw:event:listen", {{"event", "window:moved"}}).resolved);
  protocol->window_configured("main", {0, 0, 800, 600}, 2);
  EXPECT_TRUE(delivered().empty());  // nothing changed
  protocol->window_configured("main", {5, 6, 800, 600}, 2);
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["event"], "window:moved");
  // The rectangle is logical and the scale is 2, so position 5,6 is sent as 10,12 and size 900x700
  // as 1800x1400. Only the value that changed produces an event.
  EXPECT_EQ(got[0].second["payload"], json({{"x", 10}, {"y", 12}}));
  protocol->window_configured("main", {5, 6, 900, 700}, 2);
  got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["event"], "window:resized");
  EXPECT_EQ(got[0].second["payload"], json({{"width", 1800}, {"height", 1400}}));
}

// IPC requests as a web view sends them, through the protocol.
class IpcTest : public ProtocolTest {
 protected:
  // Sends an IPC request and waits for its reply. The reader hands out at most `piece` bytes per
  // call and returns 0 at the end. It captures `at` and `body` by reference, which is sound only
  // because pump_until runs the backend here, before send returns.
  fw::RequestId send(const std::string& url, const std::string& body, fw::HeaderList headers = {},
                     const std::string& method = "POST", const std::string& window = "main",
                     std::size_t piece = 5) {
    fw::IpcRequest req;
    req.url = url;
    req.method = method;
    req.headers = std::move(headers);
    req.window_label = window;
    std::size_t at = 0;
    // The body arrives in small pieces, as a stream may give it.
    fw::BodyReader reader = [&](std::uint8_t* into, std::size_t size) {
      // A 12-byte body with piece 5 is read as 5, 5 and 2 bytes, then 0.
      std::size_t n = std::min({size, piece, body.size() - at});
      std::copy_n(body.data() + at, n, into);
      at += n;
      return n;
    };
    // Each request gets its own id, so replies never mix between sends.
    fw::RequestId id = next_id++;
    protocol->ipc_request(id, req, reader);
    EXPECT_TRUE(backend.pump_until([&] { return backend.has_finished(id); })) << url;
    return id;
  }
  // Throws if the request has no reply yet.
  const RecordingBackend::Finished& reply(fw::RequestId id) { return backend.finished.at(id); }

  fw::RequestId next_id = 1;
  // The Origin header of the application's own pages.
  const fw::HeaderList local = {{"Origin", "app://localhost"}};
};

TEST_F(IpcTest, RequestsBecomeInvokes) {
  // JSON arguments, with a Content-Length shorter and longer than the body.
  for (const char* length : {"", "3", "100000"}) {
    fw::HeaderList headers = local;
    if (*length) headers.emplace_back("Content-Length", length);
    auto id = send("ipc://localhost/echo", R"({"text":"墨 ink","n":[1,2]})", headers);
    EXPECT_EQ(reply(id).status, 200) << length;
    EXPECT_EQ(json::parse(reply(id).body), json::parse(R"({"text":"墨 ink","n":[1,2]})")) << length;
  }
  // A percent-encoded name and a raw body.
  auto raw = send("ipc://localhost/%65cho?raw=1", std::string("\x00\x01zz", 4), local);
  EXPECT_EQ(reply(raw).status, 200);
  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(handled.back(), json(std::string("\x00\x01zz", 4)));
  // The answer names the caller's origin and is never cached.
  const auto& h = reply(raw).headers;
  EXPECT_EQ(*fw::find_header(h, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(*fw::find_header(h, "Content-Type"), "application/json");
  EXPECT_EQ(*fw::find_header(h, "Cache-Control"), "no-store");
  // Framework operations by their encoded names.
  auto op = send("ipc://localhost/fw%3Aapp%3Aversion", "{}", local);
  EXPECT_EQ(reply(op).body, "\"1.2.3\"");
}

TEST_F(IpcTest, BadRequestsAreRefusedClearly) {
  struct Case {
    const char* what;
    std::string url, body, method, window;
    std::string reply;
  };
  const Case cases[] = {
      {"GET", "ipc://localhost/echo", "{}", "GET", "main", "\"invalid IPC request\""},
      {"no method", "ipc://localhost/echo", "{}", "", "main", "\"invalid IPC request\""},
      {"unknown view", "ipc://localhost/echo", "{}", "POST", "", "\"invalid IPC request\""},
      {"closed window", "ipc://localhost/echo", "{}", "POST", "gone", "\"invalid IPC request\""},
      {"other origin", "ipc://elsewhere/echo", "{}", "POST", "main", "\"invalid IPC request\""},
      {"page origin", "app://localhost/echo", "{}", "POST", "main", "\"invalid IPC request\""},
      {"unknown command", "ipc://localhost/nothing", "{}", "POST", "main", "\"command nothing not found\""},
  };
  for (const Case& c : cases) {
    auto id = send(c.url, c.body, local, c.method, c.window);
    EXPECT_EQ(reply(id).status, 400) << c.what;
    EXPECT_EQ(reply(id).body, c.reply) << c.what;
  }
  // Empty, cut-off, single-quoted and trailing-text bodies are each refused with the same message
  // prefix.
  for (const char* body : {"", "{", "{'a':1}", "{\"a\":1}x"}) {
    auto id = send("ipc://localhost/echo", body, local);
    EXPECT_EQ(reply(id).status, 400) << body;
    auto text = json::parse(reply(id).body).get<std::string>();
    EXPECT_EQ(text.rfind("invoke echo: the arguments are not valid JSON: ", 0), 0u) << text;
  }
  // A page of another origin reaches neither the program nor the framework.
  for (const char* url : {"ipc://localhost/echo", "ipc://localhost/fw%3Aapp%3Aversion"}) {
    // The caller's origin is refused with 400, yet the reply still names that origin in
    // Access-Control-Allow-Origin.
    auto id = send(url, "{}", {{"Origin", "http://127.0.0.1:9"}});
    EXPECT_EQ(reply(id).status, 400) << url;
    EXPECT_EQ(*fw::find_header(reply(id).headers, "Access-Control-Allow-Origin"), "http://127.0.0.1:9");
  }
  // echo never ran for any refused request.
  EXPECT_TRUE(handled.empty());
}

TEST(IpcParsing, UrlsOriginsAndSizes) {
  struct Case {
    const char* url;
    std::optional<std::string> command;
    bool raw;
  };
  // The scheme must be ipc and the host exactly localhost, with a path. "/" gives an empty
  // command. Broken percent escapes stay as written. Only raw=1 in the query sets raw.
  const Case cases[] = {
      {"ipc://localhost/get_download_dir", "get_download_dir", false},
      {"ipc://localhost/fw%3Awindow%3Aminimize", "fw:window:minimize", false},
      {"ipc://localhost/save_image?raw=1", "save_image", true},
      {"ipc://localhost/save_image?x=2&raw=1", "save_image", true},
      {"ipc://localhost/save_image?raw=0", "save_image", false},
      {"ipc://localhost/a%2", "a%2", false},
      {"ipc://localhost/a%zz%41", "a%zzA", false},
      {"ipc://localhost/%E5%A2%A8", "\xE5\xA2\xA8", false},
      {"ipc://localhost/", "", false},
      {"ipc://localhost", std::nullopt, false},
      {"ipc://localhostx/a", std::nullopt, false},
      {"app://localhost/a", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto t = fw::parse_ipc_url(c.url);
    ASSERT_EQ(t.has_value(), c.command.has_value()) << c.url;
    if (!t) continue;
    EXPECT_EQ(t->command, *c.command) << c.url;
    EXPECT_EQ(t->raw, c.raw) << c.url;
  }

  const std::string local = "app://localhost", remote = "app://localhost.evil",
                    other = "http://127.0.0.1:1430";
  EXPECT_EQ(fw::call_origin(&local).kind, fw::OriginKind::Local);
  EXPECT_EQ(fw::call_origin(&remote).kind, fw::OriginKind::Remote);
  EXPECT_EQ(fw::call_origin(&other).kind, fw::OriginKind::Remote);
  EXPECT_EQ(fw::call_origin(&other).url, other);
  EXPECT_EQ(fw::call_origin(nullptr).kind, fw::OriginKind::Remote);
  EXPECT_EQ(*fw::find_header(fw::ipc_reply_headers(nullptr), "Access-Control-Allow-Origin"),
            "app://localhost");

  EXPECT_EQ(fw::announced_body_size({}), 0u);
  // The header name matches regardless of case. A value that is not a number gives 0.
  EXPECT_EQ(fw::announced_body_size({{"content-length", "1234"}}), 1234u);
  EXPECT_EQ(fw::announced_body_size({{"Content-Length", "99999999999"}}), 0u);  // not trusted as a size
  EXPECT_EQ(fw::announced_body_size({{"Content-Length", "x"}}), 0u);
}

TEST_F(ProtocolTest, PageRequestsAreAnsweredFromTheRuntime) {
  fw::PageRequest ok;
  ok.url = "app://localhost/index.html";
  // Page requests are answered asynchronously, so the backend is pumped until both ids finish.
  protocol->page_request(41, ok);
  fw::PageRequest failing;
  failing.url = "app://localhost/throw";
  protocol->page_request(42, failing);
  ASSERT_TRUE(backend.pump_until([&] { return backend.has_finished(41) && backend.has_finished(42); }));
  EXPECT_EQ(backend.finished[41].status, 200);
  EXPECT_EQ(backend.finished[41].body, "app://localhost/index.html");
  // A server that fails still answers: never a request left open.
  EXPECT_EQ(backend.finished[42].status, 500);
}

TEST(Builder, RunGivesTheSetupFailureOrTheExitCode) {
  auto context = [] {
    fw::AppContext ctx;
    ctx.config.windows.push_back(fw::WindowConfig{});
    ctx.page_server = [](const fw::PageRequest&) { return fw::PageResponse{}; };
    return ctx;
  };
  {
    RecordingBackend backend;
    backend.start_error = "cannot open display :5";
    // Setup failures come back as errors starting "Failed to setup app: ". Here the backend's own
    // start fails.
    auto ran = fw::Builder::default_builder().run(backend, context());
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "Failed to setup app: cannot open display :5");
  }
  {
    RecordingBackend backend;
    // The configured main window cannot be created.
    backend.refused_label = "main";
    auto ran = fw::Builder::default_builder().run(backend, context());
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "Failed to setup app: no room for main");
  }
  {
    RecordingBackend backend;
    auto ctx = context();
    // A context with no page server is refused before the app runs.
    ctx.page_server = nullptr;
    auto ran = fw::Builder::default_builder().run(backend, std::move(ctx));
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "Failed to setup app: the application context has no page server");
  }
  {
    // The application ends with the code it asks for.
    RecordingBackend backend;
    fw::Builder builder = fw::Builder::default_builder();
    // The handler asks the app to exit with 3, then still answers the invoke.
    builder.invoke_handler([](fw::Invoke& inv) {
      inv.app->exit(3);
      inv.responder->resolve(nullptr);
      return true;
    });
    // Once the loop runs, the page calls a command that ends the application.
    backend.post([&] {
      fw::IpcRequest req{"ipc://localhost/leave?raw=1", "POST", {{"Origin", "app://localhost"}}, "main"};
      backend.protocol()->ipc_request(1, req, nullptr);
    });
    auto result = builder.run(backend, context());
    ASSERT_TRUE(result.ok()) << result.error();
    // run returns the exit code the command asked for.
    EXPECT_EQ(*result, 3);
  }
}

}  // namespace
