// proxy_fetch end to end: invoke in, answer out, against a real HTTPS server
// on 127.0.0.1 that holds a certificate for the allowed names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "commands/proxy_fetch.h"
#include "velloom/test/tls_server.h"
#include "wlib/http.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velloom::test::HttpReply;
using velloom::test::HttpRequest;
using velloom::test::TestCa;
using velloom::test::TlsServer;

constexpr const char kEndpoint[] =
    "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation";

// Removes every proxy variable in both letter cases, the exclusion lists included, so a proxy set
// in the surrounding shell cannot reroute a fetch. It runs before and after each test, and between
// the cases of the environment-proxy test.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

// The first answer a responder gave: whether it resolved, and the JSON text it carried.
struct Answer {
  bool resolved = false;
  std::string text;  // JSON text of the value
  // Parses again on each call, so a text that is not JSON makes json::parse throw inside the test.
  json value() const { return json::parse(text); }
  // A rejection's text (rejections carry a plain JSON string).
  std::string rejection() const {
    json v = value();
    // If the rejection is not a JSON string, it returns a marker holding the raw text, so the
    // failing expectation still shows what actually came back.
    return v.is_string() ? v.get<std::string>() : "<not a string: " + text + ">";
  }
};

// A pending call: the responder records every answer it is given.
struct Call {
  // The promise and the counter are shared pointers because the responder lambda keeps its own
  // copies, and it may run on another thread after start has returned the Call.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  // Counts every time the responder is invoked. Only the first invocation fills the promise, so a
  // second answer shows up here as a count of 2 instead of a future_error thrown from set_value.
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
  // Declared after promise, so the promise already exists when get_future runs; members are
  // initialised in declaration order.
  std::future<Answer> future = promise->get_future();

  // Waits at most 30 s. If no answer arrives, it returns an unresolved Answer whose text is a
  // quoted JSON string, so value() and rejection() still parse it and the test fails instead of
  // hanging.
  Answer get() {
    if (future.wait_for(30s) != std::future_status::ready) return Answer{false, "\"<no answer>\""};
    return future.get();
  }
};

class ProxyFetch : public ::testing::Test {
 protected:
  // Creates the CA once per suite, with certificates for the exact allowed name, its parent, a
  // wildcard and a deeper name that the redirect test targets. release() hands ownership to the
  // static raw pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    std::string why;
    ca_ = TestCa::create({"dashscope.aliyuncs.com", "aliyuncs.com", "*.aliyuncs.com", "a.b.oss.aliyuncs.com"},
                         &why)
              .release();
    ASSERT_NE(ca_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override { clear_proxy_environment(); }
  void TearDown() override { clear_proxy_environment(); }

  // Starts a new TLS server with the handler; assigning the unique_ptr destroys any earlier
  // server, which the per-case loops rely on. The HTTP overrides then trust the test CA file and
  // route connections for the requested names to this server's loopback port instead of resolving
  // them.
  void serve(velloom::test::Handler handler) {
    server_ = std::make_unique<TlsServer>(*ca_, std::move(handler));
    ASSERT_TRUE(server_->ok()) << server_->error();
    overrides_.ca_file = ca_->ca_file();
    overrides_.connect_to = {"::127.0.0.1:" + std::to_string(server_->port())};
  }

  // Builds a proxy_fetch invoke whose responder forwards only its first answer into the promise
  // and counts every answer. The Call is returned at once, because the fetch answers later through
  // the responder; the concurrency test depends on this.
  Call start(json payload, std::chrono::milliseconds timeout = 20s) {
    Call call;
    fw::Invoke invoke;
    invoke.command = "proxy_fetch";
    invoke.payload = fw::InvokeBody::from_json(std::move(payload));
    invoke.responder = std::make_shared<fw::Responder>(
        [p = call.promise, n = call.answers](bool resolved, std::string text) {
          if (n->fetch_add(1) == 0) p->set_value(Answer{resolved, std::move(text)});
        });
    // The timeout and the fixture's overrides go straight to proxy_fetch_with, so tests can use
    // timeouts far shorter than the command's own.
    velloom::detail::proxy_fetch_with(std::move(invoke), timeout, &overrides_);
    return call;
  }

  // Starts a call and blocks for its answer, up to Call::get's 30 s.
  Answer call(json payload, std::chrono::milliseconds timeout = 20s) {
    return start(std::move(payload), timeout).get();
  }

  // Builds the three members the command requires; tests add body and binary themselves. The
  // argument-error test shows that leaving out headers is rejected.
  static json args(std::string url, std::string method = "GET", json headers = json::object()) {
    return json{{"url", std::move(url)}, {"method", std::move(method)}, {"headers", std::move(headers)}};
  }

  static inline TestCa* ca_ = nullptr;
  // Lives for one test. Each call to serve replaces it, so the request and connection counts start
  // from zero again.
  std::unique_ptr<TlsServer> server_;
  wlib::http::TestOverrides overrides_;
};

HttpReply reply(int status, std::string body, velloom::test::HeaderList headers = {}) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The scheme, the host and the method are given in mixed case. The server still sees POST, a
// lower-case Host and the body byte for byte, and the answer reports the reply as text with an
// empty content_type.
TEST_F(ProxyFetch, GenerationRequestIsPostedWithItsBody) {
  serve([](const HttpRequest&) {
    return reply(200, R"({"output":{"choices":[]}})", {{"Content-Type", "application/json"}});
  });
  json a = args("HTTPS://DASHSCOPE.ALIYUNCS.COM/api/v1/services/aigc/multimodal-generation/generation",
                "Post", {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-123"}});
  a["body"] = R"({"model":"qwen-image","input":{"messages":["画一只猫"]}})";
  a["binary"] = false;
  Answer got = call(a);
  ASSERT_TRUE(got.resolved) << got.text;
  // In text mode content_type is empty even though the server sent application/json; the body
  // comes back as a JSON string, with its quotes escaped.
  EXPECT_EQ(got.text, R"({"status":200,"body":"{\"output\":{\"choices\":[]}}","content_type":""})");

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/services/aigc/multimodal-generation/generation");
  EXPECT_EQ(*r.header("host"), "dashscope.aliyuncs.com");
  EXPECT_EQ(r.body, R"({"model":"qwen-image","input":{"messages":["画一只猫"]}})");
  EXPECT_EQ(*r.header("content-type"), "application/json");
  EXPECT_EQ(*r.header("authorization"), "Bearer sk-123");
  EXPECT_EQ(*r.header("accept"), "*/*");
  EXPECT_EQ(*r.header("accept-encoding"), "gzip");
  EXPECT_EQ(r.header("user-agent"), nullptr);
}

// Only "post" in some ASCII letter case is sent as POST. Every other value, including PUT, HEAD, a
// value padded with a blank, an empty value and "posts", is sent as GET, still carrying the body.
// For example, "PUT" yields the answer body "GET:the body".
TEST_F(ProxyFetch, MethodRule) {
  struct Case {
    const char* method;
    const char* sent;
  };
  const Case cases[] = {{"POST", "POST"},  {"Post", "POST"}, {"pOsT", "POST"}, {"PUT", "GET"},
                        {"DELETE", "GET"}, {"HEAD", "GET"},  {" post", "GET"}, {"post ", "GET"},
                        {"", "GET"},       {"posts", "GET"}};
  // Echoes the method and the body it received, so one answer shows both.
  serve([](const HttpRequest& req) { return reply(200, req.method + ":" + req.body); });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("[") + c.method + "]");
    json a = args("https://dashscope.aliyuncs.com/m", c.method);
    a["body"] = "the body";
    Answer got = call(a);
    ASSERT_TRUE(got.resolved) << got.text;
    EXPECT_EQ(got.value()["body"], std::string(c.sent) + ":the body");
  }
}

// A JSON null body and a null binary count as absent: no Content-Length reaches the server, and
// the reply is handled in text mode.
TEST_F(ProxyFetch, NullBodySendsNoBody) {
  serve([](const HttpRequest& req) {
    return reply(200, req.header("content-length") ? "length " + *req.header("content-length") : "no body");
  });
  json a = args("https://dashscope.aliyuncs.com/");
  a["body"] = nullptr;
  a["binary"] = nullptr;
  Answer got = call(a);
  ASSERT_TRUE(got.resolved) << got.text;
  EXPECT_EQ(got.text, R"({"status":200,"body":"no body","content_type":""})");
}

// Error statuses resolve as ordinary results carrying their status and body; they are not
// rejections.
TEST_F(ProxyFetch, ErrorStatusesAreResults) {
  serve([](const HttpRequest& req) {
    // Reads the status from the path after its leading slash; for example, "/404" gives 404.
    int status = std::atoi(req.target.c_str() + 1);
    return reply(status, R"({"message":"status )" + std::to_string(status) + "\"}");
  });
  for (int status : {400, 404, 500}) {
    Answer got = call(args("https://dashscope.aliyuncs.com/" + std::to_string(status)));
    ASSERT_TRUE(got.resolved) << got.text;
    EXPECT_EQ(got.value()["status"], status);
    EXPECT_EQ(got.value()["body"], R"({"message":"status )" + std::to_string(status) + "\"}");
  }
}

// In binary mode the body comes back base64-encoded and content_type is taken from the reply.
TEST_F(ProxyFetch, BinaryModeContentType) {
  struct Case {
    const char* name;
    std::optional<std::string> header;  // the Content-Type sent, nullopt: none
    const char* expected;
  };
  // With no header, content_type falls back to image/png, and a value holding a byte above 0x7f
  // falls back the same way. An empty value stays empty. Any other value, even one that is not a
  // media type, passes through unchanged, with its spacing and tabs kept.
  const Case cases[] = {
      {"absent", std::nullopt, "image/png"},
      {"empty", std::string(), ""},
      {"plain", std::string("image/jpeg"), "image/jpeg"},
      {"parameters kept", std::string("image/webp; q=\"1\" ;x=Y"), "image/webp; q=\"1\" ;x=Y"},
      {"tab kept", std::string("image/png;\tname=a"), "image/png;\tname=a"},
      {"byte above 0x7f", std::string("image/j\xc3\xa9g"), "image/png"},
      {"not a media type", std::string("garbage"), "garbage"},
  };
  // All 256 byte values, so the base64 comparison shows that binary mode does no text decoding of
  // any byte.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string b64 = velloom::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference; the server is rebuilt for each case.
    serve([&](const HttpRequest&) {
      velloom::test::HeaderList h;
      // When a header is given, a second Content-Type follows it, and the expected values show
      // that the first one is the one reported. With no header the list is cleared, so neither is
      // sent.
      if (c.header) h.emplace_back("Content-Type", *c.header);
      h.emplace_back("Content-Type", "text/second");
      if (!c.header) h.clear();
      return reply(200, bytes, h);
    });
    // The host is matched only through the wildcard certificate name, not the exact name.
    json a = args("https://oss-cn-beijing.aliyuncs.com/img.png");
    a["binary"] = true;
    a["body"] = nullptr;
    Answer got = call(a);
    ASSERT_TRUE(got.resolved) << got.text;
    json v = got.value();
    EXPECT_EQ(v["status"], 200);
    EXPECT_EQ(v["content_type"], c.expected);
    EXPECT_EQ(v["body"], b64);
  }
}

TEST_F(ProxyFetch, BinaryModeGzipAndEmptyBodies) {
  // A PNG signature, 5000 zero bytes and a trailer: a body that compresses well, with NUL bytes
  // and bytes above 0x7f.
  const std::string image = "\x89PNG\r\n\x1a\n" + std::string(5000, '\0') + "IEND";
  serve([&](const HttpRequest& req) {
    HttpReply r = reply(200, req.target == "/empty" ? std::string() : image, {{"Content-Type", "image/png"}});
    // Only /gzip is sent compressed. The answer must hold the decompressed bytes, base64-encoded,
    // since the request advertised gzip.
    r.gzip = req.target == "/gzip";
    return r;
  });
  json a = args("https://dashscope.aliyuncs.com/gzip");
  a["binary"] = true;
  Answer got = call(a);
  ASSERT_TRUE(got.resolved) << got.text;
  EXPECT_EQ(got.value()["body"], velloom::base64_encode(std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(image.data()), image.size())));
  EXPECT_EQ(got.value()["content_type"], "image/png");

  // Reuses the same arguments with another path; an empty binary body gives "" and still reports
  // the content type.
  a["url"] = "https://dashscope.aliyuncs.com/empty";
  got = call(a);
  ASSERT_TRUE(got.resolved) << got.text;
  EXPECT_EQ(got.text, R"({"status":200,"body":"","content_type":"image/png"})");
}

TEST_F(ProxyFetch, TextModeDecoding) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  const std::string nihao_utf8 = "\xe4\xbd\xa0\xe5\xa5\xbd";  // 你好
  const std::string nihao_gbk = "\xc4\xe3\xba\xc3";
  // The cases show the order of the rules. A byte-order mark decides first, even over a GBK label,
  // and is dropped from the output. Then the charset label applies, with quotes and letter case
  // ignored. An unknown label, an unparsable media type or a header holding a non-ASCII byte falls
  // back to UTF-8. Each invalid byte, and each cut-off sequence such as E4 BD at the end, becomes
  // U+FFFD.
  const Case cases[] = {
      {"no content type", std::nullopt, nihao_utf8, nihao_utf8},
      {"gbk", std::string("application/json; charset=GBK"), nihao_gbk, nihao_utf8},
      {"gbk quoted", std::string("text/plain; charset=\"gbk\""), nihao_gbk, nihao_utf8},
      {"utf-8 mark beats gbk", std::string("text/plain; charset=GBK"), "\xef\xbb\xbf" + nihao_utf8,
       nihao_utf8},
      {"utf-16le mark", std::string("text/plain"), std::string("\xff\xfe\x60\x4f\x7d\x59", 6), nihao_utf8},
      {"utf-16be mark", std::string("text/plain; charset=gbk"), std::string("\xfe\xff\x4f\x60\x59\x7d", 6),
       nihao_utf8},
      {"unknown label", std::string("text/plain; charset=no-such-thing"), nihao_utf8, nihao_utf8},
      {"invalid bytes", std::string("text/plain; charset=utf-8"),
       "a\xff"
       "b\xe4\xbd",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"latin1 label", std::string("text/plain;charset=iso-8859-1"), "caf\xe9", "caf\xc3\xa9"},
      {"non-ascii header ignored", std::string("text/plain; charset=gbk; x=\xe9"), nihao_gbk,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // read as UTF-8: C4 | E3 BA | C3
      {"unparsable media type", std::string("charset=gbk"), nihao_utf8, nihao_utf8},
      {"empty body", std::string("text/plain"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve([&](const HttpRequest&) {
      velloom::test::HeaderList h;
      if (c.content_type) h.emplace_back("Content-Type", *c.content_type);
      return reply(200, c.body, h);
    });
    Answer got = call(args("https://dashscope.aliyuncs.com/t"));
    ASSERT_TRUE(got.resolved) << got.text;
    json v = got.value();
    EXPECT_EQ(v["body"], c.expected);
    // Text mode never reports the content type, whatever the server sent.
    EXPECT_EQ(v["content_type"], "");
  }
}

TEST_F(ProxyFetch, BlankHeaderValuesAreSentEmpty) {
  // A value of only blanks or tabs goes out as an empty field; as the
  // caller's Accept it replaces the default one.
  serve([](const HttpRequest&) { return reply(200, "ok"); });
  Answer got = call(args(
      kEndpoint, "GET",
      {{"Accept", " "}, {"X-Blank", "   "}, {"X-Tabs", "\t \t"}, {"X-Empty", ""}, {"X-Padded", "  v  w\t"}}));
  ASSERT_TRUE(got.resolved) << got.text;
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  // Blanks and tabs are trimmed only at the ends, so "  v  w\t" arrives as "v  w".
  const std::pair<const char*, const char*> expected[] = {
      {"accept", ""}, {"x-blank", ""}, {"x-tabs", ""}, {"x-empty", ""}, {"x-padded", "v  w"}};
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.header_count(name), 1u);
    ASSERT_NE(r.header(name), nullptr);
    EXPECT_EQ(*r.header(name), value);
  }
}

// A name with a space, an empty name, a value holding CR LF or a DEL byte: each one stops the
// request before any connection, with one fixed rejection text.
TEST_F(ProxyFetch, InvalidHeaderSendsNothing) {
  serve([](const HttpRequest&) { return reply(200, ""); });
  const json bad[] = {
      {{"Bad Name", "v"}}, {{"", "v"}}, {{"X-Ok", "line\r\nInjected: 1"}}, {{"X-Ok", "\x7f"}}};
  for (const auto& headers : bad) {
    SCOPED_TRACE(headers.dump());
    Answer got = call(args("https://dashscope.aliyuncs.com/", "POST", headers));
    ASSERT_FALSE(got.resolved);
    EXPECT_EQ(got.rejection(), "网络请求失败: builder error");
  }
  // Counted across all the cases: none of them may have opened a connection.
  EXPECT_EQ(server_->accepted_connections(), 0u);
}

// Refused: plain http, blanks around the URL, IP literals, a trailing dot, a host that only ends
// with the allowed name, text that is not a URL, and an empty string.
TEST_F(ProxyFetch, RefusedUrlsMakeNoConnection) {
  serve([](const HttpRequest&) { return reply(200, ""); });
  const char* urls[] = {
      "http://dashscope.aliyuncs.com/x",  "  https://evil.example/  ", "https://127.0.0.1/", "https://[::1]/",
      "https://dashscope.aliyuncs.com./", "HTTPS://NOTALIYUNCS.COM/",  "not a url",          "",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    Answer got = call(args(url));
    ASSERT_FALSE(got.resolved);
    // The rejection repeats the URL exactly as given, blanks included.
    EXPECT_EQ(got.rejection(), std::string("该地址不在允许列表: ") + url);
  }
  EXPECT_EQ(server_->accepted_connections(), 0u);
}

TEST_F(ProxyFetch, ArgumentErrorsSendNothing) {
  serve([](const HttpRequest&) { return reply(200, ""); });
  struct Case {
    json payload;
    const char* key;
  };
  // Each case breaks a single member: a required member missing, headers given as null or as an
  // array, a header value that is not a string, or a body, binary or url of the wrong type. A null
  // body was accepted earlier, but null headers are rejected here.
  const Case cases[] = {
      {json{{"method", "GET"}, {"headers", json::object()}}, "url"},
      {json{{"url", kEndpoint}, {"headers", json::object()}}, "method"},
      {json{{"url", kEndpoint}, {"method", "GET"}, {"headers", nullptr}}, "headers"},
      {json{{"url", kEndpoint}, {"method", "GET"}}, "headers"},
      {json{{"url", kEndpoint}, {"method", "GET"}, {"headers", {{"A", 1}}}}, "headers"},
      {json{{"url", kEndpoint}, {"method", "GET"}, {"headers", json::array()}}, "headers"},
      {json{{"url", kEndpoint}, {"method", "GET"}, {"headers", json::object()}, {"body", 5}}, "body"},
      {json{{"url", kEndpoint}, {"method", "GET"}, {"headers", json::object()}, {"binary", "yes"}}, "binary"},
      {json{{"url", 7}, {"method", "GET"}, {"headers", json::object()}}, "url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    Answer got = call(c.payload);
    ASSERT_FALSE(got.resolved);
    // The rejection must name the offending key in backticks, and also name the command.
    EXPECT_NE(got.rejection().find(std::string("`") + c.key + "`"), std::string::npos) << got.rejection();
    EXPECT_NE(got.rejection().find("proxy_fetch"), std::string::npos);
  }
  EXPECT_EQ(server_->accepted_connections(), 0u);
}

TEST_F(ProxyFetch, TimeOutBeforeAndAfterTheHead) {
  serve([](const HttpRequest& req) {
    HttpReply r = reply(200, "late");
    // /never holds back the head for 60 s; /stall sends the head and then stalls the body. Both go
    // far past the 500 ms timeout used below.
    if (req.target == "/never") r.delay_before_head = 60s;
    if (req.target == "/stall") r.stall_after_head = 60s;
    return r;
  });
  struct Case {
    const char* path;
    bool binary;
    const char* rejection;
  };
  // A timeout before the head reads as a sending error. After the head it reads as a body error,
  // in both binary and text mode.
  const Case cases[] = {
      {"/never", false, "网络请求失败: error sending request for url (https://dashscope.aliyuncs.com/never)"},
      {"/stall", true,
       "读取响应失败: request or response body error for url (https://dashscope.aliyuncs.com/stall)"},
      {"/stall", false,
       "读取响应失败: request or response body error for url (https://dashscope.aliyuncs.com/stall)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json a = args(std::string("https://dashscope.aliyuncs.com") + c.path);
    a["binary"] = c.binary;
    auto begin = std::chrono::steady_clock::now();
    Answer got = call(a, 500ms);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(got.resolved) << got.text;
    EXPECT_EQ(got.rejection(), c.rejection);
    // At least 450 ms elapsed, which shows the rejection came from the timeout and not from an
    // immediate failure; the 50 ms margin allows for clock coarseness.
    EXPECT_GE(took, 450ms);
  }
}

TEST_F(ProxyFetch, CommandTimeOutIsFiveMinutes) {
  // The command's own limit; the other tests pass shorter ones to proxy_fetch_with directly.
  EXPECT_EQ(velloom::kProxyFetchTimeout, std::chrono::seconds(300));
}

TEST_F(ProxyFetch, ProxyFromTheEnvironment) {
  serve([](const HttpRequest& req) { return reply(200, "host " + *req.header("host")); });
  // Each variable is tried alone against a fresh CONNECT proxy that forwards to the server's port,
  // so targets() holds only that iteration's tunnel.
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    clear_proxy_environment();
    velloom::test::ConnectProxy proxy(server_->port());
    ASSERT_TRUE(proxy.ok());
    setenv(variable, proxy.url().c_str(), 1);
    overrides_.connect_to.clear();  // only the proxy knows where the server is
    Answer got = call(args("https://dashscope.aliyuncs.com/via"));
    ASSERT_TRUE(got.resolved) << got.text;
    EXPECT_EQ(got.value()["body"], "host dashscope.aliyuncs.com");
    // The proxy receives one CONNECT for host:443, while the Host header inside the tunnel still
    // names the allowed host.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"dashscope.aliyuncs.com:443"});
  }
  // A proxy that cannot be reached fails before the head.
  clear_proxy_environment();
  // Port 1 on loopback is expected to refuse the connection. The failure comes before any head and
  // carries the same text as the /never timeout.
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  Answer got = call(args("https://dashscope.aliyuncs.com/via"));
  ASSERT_FALSE(got.resolved);
  EXPECT_EQ(got.rejection(),
            "网络请求失败: error sending request for url (https://dashscope.aliyuncs.com/via)");
}

TEST_F(ProxyFetch, Redirects) {
  serve([](const HttpRequest& req) {
    const std::string& t = req.target;
    if (t == "/to-allowed") return reply(302, "", {{"Location", "https://a.b.oss.aliyuncs.com/img?x=1"}});
    if (t == "/to-relative") return reply(301, "", {{"Location", "/img"}});
    if (t == "/to-evil") return reply(302, "", {{"Location", "https://evil.example/steal"}});
    if (t == "/to-http") return reply(307, "", {{"Location", "http://dashscope.aliyuncs.com/img"}});
    if (t == "/to-ip") return reply(302, "", {{"Location", "https://127.0.0.1/img"}});
    // /chain/n redirects to /chain/n-1 until 0, which answers 200. For example, /chain/2 goes to
    // /chain/1, then to /chain/0, for three requests.
    if (t.rfind("/chain/", 0) == 0) {
      int n = std::atoi(t.c_str() + 7);
      if (n > 0) return reply(302, "", {{"Location", "/chain/" + std::to_string(n - 1)}});
    }
    return reply(200, "at " + *req.header("host") + t);
  });
  struct Case {
    const char* path;
    const char* body;      // resolved body; nullptr: rejected
    std::size_t requests;  // requests that reached the server
  };
  // /chain/10 follows ten redirects in 11 requests and resolves. /chain/11 also makes 11 requests
  // and is then rejected, so at most ten redirects are followed. A relative Location keeps the
  // current host. A redirect to a refused URL is rejected after the first request.
  const Case cases[] = {
      {"/to-allowed", "at a.b.oss.aliyuncs.com/img?x=1", 2},
      {"/to-relative", "at dashscope.aliyuncs.com/img", 2},
      {"/chain/10", "at dashscope.aliyuncs.com/chain/0", 11},
      {"/chain/11", nullptr, 11},
      {"/to-evil", nullptr, 1},
      {"/to-http", nullptr, 1},
      {"/to-ip", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The server lives across the cases, so only the requests made by this case are counted.
    std::size_t before = server_->requests().size();
    Answer got = call(args(std::string("https://dashscope.aliyuncs.com") + c.path));
    if (c.body) {
      ASSERT_TRUE(got.resolved) << got.text;
      EXPECT_EQ(got.value()["body"], c.body);
      EXPECT_EQ(got.value()["status"], 200);
    } else {
      ASSERT_FALSE(got.resolved);
      // rfind with position 0 checks that the text starts with this prefix; the rest names the
      // path that redirected.
      EXPECT_EQ(got.rejection().rfind(
                    "网络请求失败: error following redirect for url (https://dashscope.aliyuncs.com/", 0),
                0u)
          << got.rejection();
    }
    EXPECT_EQ(server_->requests().size() - before, c.requests);
  }
}

TEST_F(ProxyFetch, CallsInFlightAreAnsweredIndependently) {
  serve([](const HttpRequest& req) {
    HttpReply r = reply(200, req.target);
    if (req.target == "/slow") r.delay_before_head = 1500ms;
    return r;
  });
  Call slow = start(args("https://dashscope.aliyuncs.com/slow"));
  // Starts the fast call only once the slow one has reached the server, so both are in flight at
  // the same time.
  ASSERT_TRUE(server_->wait_for_requests(1, 5s));
  Call fast = start(args("https://dashscope.aliyuncs.com/fast"));
  ASSERT_EQ(fast.future.wait_for(10s), std::future_status::ready);
  // Checked without waiting: the slow call is still held up in its 1.5 s head delay.
  EXPECT_NE(slow.future.wait_for(0s), std::future_status::ready);  // the fast one did not wait for it
  Answer f = fast.get();
  Answer s = slow.get();
  EXPECT_EQ(f.text, R"({"status":200,"body":"/fast","content_type":""})");
  EXPECT_EQ(s.text, R"({"status":200,"body":"/slow","content_type":""})");
  // Each responder was invoked exactly once.
  EXPECT_EQ(fast.answers->load(), 1);
  EXPECT_EQ(slow.answers->load(), 1);
}

TEST(ProxyResponseJson, CompactWithMembersInOrder) {
  struct Case {
    velloom::ProxyResponse response;
    const char* json_text;
  };
  const Case cases[] = {
      {{200, "", ""}, R"({"status":200,"body":"","content_type":""})"},
      {{65535, "a\"b\\c\n\t\x01/", "image/png; q=1"},
       R"({"status":65535,"body":"a\"b\\c\n\t\u0001/","content_type":"image/png; q=1"})"},
      {{404, "你好\xf0\x9f\x98\x80", ""},
       "{\"status\":404,\"body\":\"你好\xf0\x9f\x98\x80\",\"content_type\":\"\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velloom::serialize_proxy_response(c.response), c.json_text);
  }
}

}  // namespace
