// The HTTP engine against a real TLS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "velloom/test/tls_server.h"
#include "wlib/http.h"

namespace {

using namespace std::chrono_literals;
using velloom::test::HttpReply;
using velloom::test::HttpRequest;
using velloom::test::TestCa;
using velloom::test::TlsServer;
using wlib::http::ErrorKind;
using wlib::http::Outcome;
using wlib::http::Request;

// Unsets both the lower- and upper-case form of every proxy variable, so a variable left by the
// shell or an earlier case cannot route requests through a proxy.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

class HttpEngine : public ::testing::Test {
 protected:
  // One CA per suite, issued for both test host names; other.example.test is the cross-origin
  // target in the redirect tests.
  static void SetUpTestSuite() {
    std::string why;
    // Held as a raw pointer in a static member, so TearDownTestSuite must delete it.
    ca_ = TestCa::create({"api.example.test", "other.example.test"}, &why).release();
    ASSERT_NE(ca_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override { clear_proxy_environment(); }

  // Replaces any earlier server; request() reads server_'s port, so serve must run before request
  // is built.
  void serve(velloom::test::Handler handler) {
    server_ = std::make_unique<TlsServer>(*ca_, std::move(handler));
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  // The URL keeps its host name while the connection goes to the local server's port, so the Host
  // header and the certificate name check both use the URL's host; the 20-second timeout bounds
  // each fetch.
  Request request(const std::string& url) {
    Request r;
    r.url = url;
    r.timeout = 20s;
    r.test.ca_file = ca_->ca_file();
    // Empty source host and port fields apply the rule to every host and port of the request.
    r.test.connect_to = {"::127.0.0.1:" + std::to_string(server_->port())};
    return r;
  }

  static inline TestCa* ca_ = nullptr;
  std::unique_ptr<TlsServer> server_;
};

HttpReply text_reply(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST_F(HttpEngine, DefaultHeadersReachTheServer) {
  serve([](const HttpRequest&) { return text_reply(200, "hello"); });
  Outcome o = wlib::http::fetch(request("https://api.example.test/x?y=1"));
  ASSERT_TRUE(o.ok()) << o.error->description() << " / " << o.error->detail;
  EXPECT_EQ(o.response.status, 200);
  EXPECT_EQ(o.response.body, "hello");
  // No redirect was followed, so the response URL is the request URL unchanged.
  EXPECT_EQ(o.response.url, "https://api.example.test/x?y=1");
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/x?y=1");
  ASSERT_NE(r.header("accept"), nullptr);
  EXPECT_EQ(*r.header("accept"), "*/*");
  ASSERT_NE(r.header("accept-encoding"), nullptr);
  EXPECT_EQ(*r.header("accept-encoding"), "gzip");
  EXPECT_EQ(r.header("user-agent"), nullptr);
  EXPECT_EQ(r.header("cookie"), nullptr);
  EXPECT_EQ(r.header("content-type"), nullptr);
  EXPECT_EQ(r.header("expect"), nullptr);
  ASSERT_NE(r.header("host"), nullptr);
  EXPECT_EQ(*r.header("host"), "api.example.test");
}

// Caller headers replace defaults by case-insensitive name: "accept-encoding" in lower case still
// replaces the default, and a count of 1 shows replacement, not an added duplicate.
TEST_F(HttpEngine, CallerHeadersReplaceDefaults) {
  struct Case {
    const char* name;
    wlib::http::Headers headers;
    const char* accept;           // expected Accept
    const char* accept_encoding;  // expected Accept-Encoding, nullptr: none
  };
  const Case cases[] = {
      {"accept given", {{"Accept", "image/*"}}, "image/*", "gzip"},
      {"accept-encoding given", {{"accept-encoding", "identity"}}, "*/*", "identity"},
      {"range given", {{"Range", "bytes=0-3"}}, "*/*", nullptr},
  };
  serve([](const HttpRequest&) { return text_reply(200, "ok"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests accumulate on the one server across cases, so each case reads the entry at the
    // index recorded before its fetch.
    std::size_t before = server_->requests().size();
    Request r = request("https://api.example.test/");
    r.headers = c.headers;
    Outcome o = wlib::http::fetch(r);
    ASSERT_TRUE(o.ok()) << o.error->description();
    HttpRequest got = server_->requests().at(before);
    EXPECT_EQ(got.header_count("accept"), 1u);
    EXPECT_EQ(*got.header("accept"), c.accept);
    if (c.accept_encoding) {
      EXPECT_EQ(got.header_count("accept-encoding"), 1u);
      EXPECT_EQ(*got.header("accept-encoding"), c.accept_encoding);
    } else {
      EXPECT_EQ(got.header("accept-encoding"), nullptr);
    }
  }
}

// Caller headers go out in the given order with their case kept; duplicates that differ only in
// case are both sent, empty values are kept, and a tab inside a value passes unchanged.
TEST_F(HttpEngine, HeadersGoOutInOrderWithDuplicatesAndEmptyValues) {
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  Request r = request("https://api.example.test/");
  r.headers = {{"X-A", "1"}, {"x-a", "2"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}};
  Outcome o = wlib::http::fetch(r);
  ASSERT_TRUE(o.ok()) << o.error->description();
  HttpRequest got = server_->requests().at(0);
  std::vector<std::pair<std::string, std::string>> xs;
  for (const auto& h : got.headers) {
    if (h.first.rfind("X-", 0) == 0 || h.first.rfind("x-", 0) == 0) xs.push_back(h);
  }
  std::vector<std::pair<std::string, std::string>> want = {
      {"X-A", "1"}, {"x-a", "2"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}};
  EXPECT_EQ(xs, want);
}

// Leading and trailing spaces and tabs are trimmed; a value that becomes empty is still sent as an
// empty header, and for Accept or Accept-Encoding it counts as the caller's, so the default is not
// added.
TEST_F(HttpEngine, BlankValuesAreSentEmptyAndCountAsTheCallersOwn) {
  struct Case {
    const char* name;
    wlib::http::Header header;
    const char* sent;  // the value that arrives
  };
  const Case cases[] = {
      {"one blank", {"X-Blank", " "}, ""},
      {"blanks and tabs", {"X-Blank", " \t  \t"}, ""},
      {"padded value", {"X-Blank", " \tv w \t"}, "v w"},
      {"blank Accept", {"Accept", " "}, ""},
      {"blank Accept-Encoding", {"Accept-Encoding", "\t"}, ""},
  };
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server_->requests().size();
    Request r = request("https://api.example.test/");
    r.headers = {c.header};
    Outcome o = wlib::http::fetch(r);
    ASSERT_TRUE(o.ok()) << o.error->description();
    HttpRequest got = server_->requests().at(before);
    EXPECT_EQ(got.header_count(c.header.first), 1u);
    ASSERT_NE(got.header(c.header.first), nullptr);
    EXPECT_EQ(*got.header(c.header.first), c.sent);
  }
}

// With offer_gzip false no Accept-Encoding is sent, yet a gzip reply is still decoded;
// Content-Encoding is removed while Content-Length keeps the compressed size of the 20000 bytes.
TEST_F(HttpEngine, GzipIsOfferedOnlyWhenTheCallerWantsIt) {
  const std::string text(20000, 'g');
  serve([&](const HttpRequest&) {
    HttpReply r = text_reply(200, text);
    r.gzip = true;  // compressed whether asked or not
    return r;
  });
  Request r = request("https://api.example.test/");
  r.offer_gzip = false;
  Outcome o = wlib::http::fetch(r);
  ASSERT_TRUE(o.ok()) << o.error->description();
  EXPECT_EQ(server_->requests().at(0).header("accept-encoding"), nullptr);
  EXPECT_EQ(server_->requests().at(0).header_count("accept"), 1u);
  // Decoded all the same; Content-Length is the size the server sent.
  EXPECT_EQ(o.response.body, text);
  EXPECT_EQ(o.response.header("content-encoding"), nullptr);
  ASSERT_NE(o.response.header("content-length"), nullptr);
  EXPECT_EQ(*o.response.header("content-length"), std::to_string(velloom::test::gzip_compress(text).size()));
}

// A body is sent for any method, GET included; an empty string gives Content-Length 0, no body
// gives none, and 2 << 20 is 2097152 bytes, sent without an Expect header and so without a wait
// for 100-continue.
TEST_F(HttpEngine, BodiesAreSentForEveryMethodWithoutAddedContentType) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* content_length;  // nullptr: none expected
  };
  const Case cases[] = {
      {"POST", std::string("{\"a\":1}"), "7"},
      {"GET", std::string("payload"), "7"},
      {"POST", std::string(), "0"},
      {"GET", std::nullopt, nullptr},
      {"POST", std::string(2 << 20, 'z'), "2097152"},  // large: no Expect wait
  };
  serve([](const HttpRequest&) { return text_reply(201, "done"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.body ? std::to_string(c.body->size()) : "none"));
    std::size_t before = server_->requests().size();
    Request r = request("https://api.example.test/post");
    r.method = c.method;
    r.body = c.body;
    Outcome o = wlib::http::fetch(r);
    ASSERT_TRUE(o.ok()) << o.error->description();
    EXPECT_EQ(o.response.status, 201);
    HttpRequest got = server_->requests().at(before);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body.value_or(""));
    EXPECT_EQ(got.header("content-type"), nullptr);
    EXPECT_EQ(got.header("expect"), nullptr);
    if (c.content_length) {
      ASSERT_NE(got.header("content-length"), nullptr);
      EXPECT_EQ(*got.header("content-length"), c.content_length);
    } else {
      EXPECT_EQ(got.header("content-length"), nullptr);
    }
  }
}

// A caller's Content-Type is sent once and unchanged.
TEST_F(HttpEngine, CallerContentTypeIsKept) {
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  Request r = request("https://api.example.test/");
  r.method = "POST";
  r.body = "{}";
  r.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(wlib::http::fetch(r).ok());
  HttpRequest got = server_->requests().at(0);
  EXPECT_EQ(got.header_count("content-type"), 1u);
  EXPECT_EQ(*got.header("content-type"), "application/json");
}

// A gzip body of 100000 bytes is decoded, while a non-gzip body or the first 40 compressed bytes
// fail with a Decode error; the failed outcome still holds the 200 status.
TEST_F(HttpEngine, GzipBodiesAreDecoded) {
  const std::string text(100000, 'q');
  serve([&](const HttpRequest& req) {
    HttpReply r = text_reply(200, req.target == "/corrupt" ? std::string() : text);
    if (req.target == "/corrupt") {
      r.headers = {{"Content-Encoding", "gzip"}};
      r.body = "this is not gzip data";
    } else if (req.target == "/truncated") {
      r.headers = {{"Content-Encoding", "gzip"}};
      r.body = velloom::test::gzip_compress(text).substr(0, 40);
    } else {
      r.gzip = true;
    }
    return r;
  });
  Outcome o = wlib::http::fetch(request("https://api.example.test/gz"));
  ASSERT_TRUE(o.ok()) << o.error->description();
  EXPECT_EQ(o.response.body, text);
  EXPECT_EQ(o.response.header("content-encoding"), nullptr);

  // Decoded even when the caller asked for gzip itself.
  Request asked = request("https://api.example.test/gz");
  asked.headers = {{"Accept-Encoding", "gzip"}};
  o = wlib::http::fetch(asked);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.body, text);

  for (const char* path : {"/corrupt", "/truncated"}) {
    SCOPED_TRACE(path);
    o = wlib::http::fetch(request(std::string("https://api.example.test") + path));
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error->kind, ErrorKind::Decode);
    EXPECT_EQ(o.error->description(),
              std::string("error decoding response body for url (https://api.example.test") + path + ")");
    EXPECT_EQ(o.response.status, 200);
  }
}

// Only gzip is decoded; a "br" body arrives as sent, with its Content-Encoding header kept.
TEST_F(HttpEngine, OtherContentEncodingsPassThrough) {
  serve([](const HttpRequest&) {
    HttpReply r = text_reply(200, "\x01\x02raw");
    r.headers = {{"Content-Encoding", "br"}};
    return r;
  });
  Outcome o = wlib::http::fetch(request("https://api.example.test/"));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.body, "\x01\x02raw");
  ASSERT_NE(o.response.header("content-encoding"), nullptr);
}

// Each case is preceded by the valid header "Good", so one bad name or value fails the whole
// request as a builder error.
TEST_F(HttpEngine, InvalidHeadersFailAsBuilderErrorsAndSendNothing) {
  const wlib::http::Header cases[] = {
      {"", "v"},        {"Bad Name", "v"},   {"Bad:Name", "v"},   {"名", "v"},
      {"X(", "v"},      {"X", "line\nfeed"}, {"X", "carriage\r"}, {"X", std::string("nul\0", 4)},
      {"X", "del\x7f"}, {"X", "\x1f"},
  };
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  for (const auto& h : cases) {
    SCOPED_TRACE(h.first + "=" + h.second);
    Request r = request("https://api.example.test/");
    r.headers = {{"Good", "1"}, h};
    Outcome o = wlib::http::fetch(r);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error->kind, ErrorKind::Builder);
    EXPECT_EQ(o.error->description(), "builder error");
  }
  // No connection was accepted across all cases, so headers are checked before any connection is
  // opened.
  EXPECT_EQ(server_->accepted_connections(), 0u);
}

// The handler answers with the status parsed from the path after its slash; non-2xx statuses are
// successful outcomes, not errors.
TEST_F(HttpEngine, StatusesAreResults) {
  serve([](const HttpRequest& req) {
    return text_reply(std::atoi(req.target.c_str() + 1), "body " + req.target);
  });
  for (int status : {204, 404, 500, 503}) {
    Outcome o = wlib::http::fetch(request("https://api.example.test/" + std::to_string(status)));
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.response.status, status);
    // 204 carries no body, so only the other statuses check theirs.
    if (status != 204) {
      EXPECT_EQ(o.response.body, "body /" + std::to_string(status));
    }
  }
}

// The limit is inclusive: a 5000-byte body fails under a 4999-byte limit with a Body error and
// succeeds at 5000.
TEST_F(HttpEngine, BodyLimit) {
  serve([](const HttpRequest&) { return text_reply(200, std::string(5000, 'x')); });
  Request r = request("https://api.example.test/big");
  r.max_body_bytes = 4999;
  Outcome o = wlib::http::fetch(r);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, ErrorKind::Body);
  EXPECT_EQ(o.error->description(), "request or response body error for url (https://api.example.test/big)");
  r.max_body_bytes = 5000;
  o = wlib::http::fetch(r);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.body.size(), 5000u);
}

// The 400 ms timeout covers the whole exchange: expiry before the head is a Request error, after
// it a Body error; 350 ms leaves slack under 400, and 10 s stays far below the server's 30 s
// delay.
TEST_F(HttpEngine, TimeOutBeforeAndAfterTheHead) {
  serve([](const HttpRequest& req) {
    HttpReply r = text_reply(200, "late");
    if (req.target == "/never") r.delay_before_head = 30s;
    if (req.target == "/stall") r.stall_after_head = 30s;
    return r;
  });
  struct Case {
    const char* path;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"/never", ErrorKind::Request, "error sending request for url (https://api.example.test/never)"},
      {"/stall", ErrorKind::Body, "request or response body error for url (https://api.example.test/stall)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request r = request(std::string("https://api.example.test") + c.path);
    r.timeout = 400ms;
    auto start = std::chrono::steady_clock::now();
    Outcome o = wlib::http::fetch(r);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error->kind, c.kind);
    EXPECT_EQ(o.error->description(), c.text);
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 10s);
  }
}

// Both requests still go to the local server through connect_to, so only the certificate check can
// make them fail.
TEST_F(HttpEngine, CertificateChecksAreOn) {
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  // Trusting only the system's authorities: the test CA is unknown.
  Request untrusted = request("https://api.example.test/");
  untrusted.test.ca_file.clear();
  // A name the certificate does not hold.
  Request wrong_name = request("https://unlisted.example.test/");
  for (Request* r : {&untrusted, &wrong_name}) {
    Outcome o = wlib::http::fetch(*r);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error->kind, ErrorKind::Request);
    EXPECT_EQ(o.error->description(), "error sending request for url (" + r->url + ")");
  }
  // The handshake fails before any HTTP request reaches the server.
  EXPECT_EQ(server_->requests().size(), 0u);
}

// Non-HTTP schemes, an empty URL and text without a scheme are builder errors, and no connection
// is opened for any of them.
TEST_F(HttpEngine, NonHttpUrlsAreBuilderErrors) {
  serve([](const HttpRequest&) { return text_reply(200, ""); });
  for (const char* url : {"ftp://api.example.test/", "", "no scheme"}) {
    Request r = request(url);
    Outcome o = wlib::http::fetch(r);
    ASSERT_FALSE(o.ok()) << url;
    EXPECT_EQ(o.error->kind, ErrorKind::Builder) << url;
  }
  EXPECT_EQ(server_->accepted_connections(), 0u);
}

// Redirects: /r/N answers with a redirect to /r/N-1, /r/0 with the final body.
class HttpRedirects : public HttpEngine {
 protected:
  // /r/N redirects to /r/N-1; /to/S answers with status S and an absolute Location on
  // other.example.test; any other target echoes its method, target and body.
  void SetUp() override {
    HttpEngine::SetUp();
    serve([](const HttpRequest& req) {
      HttpReply r;
      if (req.target.rfind("/r/", 0) == 0) {
        int n = std::atoi(req.target.c_str() + 3);
        if (n > 0) {
          r.status = 302;
          r.headers = {{"Location", "/r/" + std::to_string(n - 1)}};
          r.body = "moved";
          return r;
        }
        r.body = "arrived";
        return r;
      }
      if (req.target.rfind("/to/", 0) == 0) {
        r.status = std::atoi(req.target.c_str() + 4);
        r.headers = {{"Location", "https://other.example.test/final"}};
        return r;
      }
      r.body = req.method + " " + req.target + " body=" + req.body;
      return r;
    });
  }
  // Keeps absolute https targets and resolves relative ones against api.example.test; the engine
  // requires an absolute URL back, as RefusedTargetFails shows with "/relative".
  wlib::http::RedirectPolicy allow_all() {
    return [](const wlib::http::RedirectStep& s) -> std::optional<std::string> {
      std::string loc(s.location);
      if (loc.rfind("https://", 0) == 0) return loc;
      return "https://api.example.test" + loc;
    };
  }
};

// /r/10 gives 10 redirects and one final answer, so 11 requests and 11 connections; from /r/11 the
// eleventh redirect comes from /r/1, which the error names.
TEST_F(HttpRedirects, FollowsUpToTenApprovedRedirects) {
  Request r = request("https://api.example.test/r/10");
  r.redirect_policy = allow_all();
  Outcome o = wlib::http::fetch(r);
  ASSERT_TRUE(o.ok()) << o.error->description();
  EXPECT_EQ(o.response.body, "arrived");
  EXPECT_EQ(o.response.url, "https://api.example.test/r/0");
  EXPECT_EQ(server_->accepted_connections(), 11u);  // a new connection for each hop

  r = request("https://api.example.test/r/11");
  r.redirect_policy = allow_all();
  o = wlib::http::fetch(r);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, ErrorKind::Redirect);
  EXPECT_EQ(o.error->description(), "error following redirect for url (https://api.example.test/r/1)");
}

// Refusal, an empty string, a non-HTTP URL and a relative path all stop the chain with a Redirect
// error naming the URL that redirected.
TEST_F(HttpRedirects, RefusedTargetFails) {
  const std::optional<std::string> answers[] = {
      std::nullopt, std::string(), std::string("ftp://api.example.test/"), std::string("/relative")};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.value_or("refused"));
    std::size_t before = server_->requests().size();
    Request r = request("https://api.example.test/r/2");
    std::vector<std::string> seen;
    // The policy is consulted once, with the raw Location, the URL that sent it, the status and
    // the 1-based hop number.
    r.redirect_policy = [&](const wlib::http::RedirectStep& s) -> std::optional<std::string> {
      seen.emplace_back(s.location);
      EXPECT_EQ(s.from_url, "https://api.example.test/r/2");
      EXPECT_EQ(s.status, 302);
      EXPECT_EQ(s.number, 1);
      return answer;
    };
    Outcome o = wlib::http::fetch(r);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error->kind, ErrorKind::Redirect);
    EXPECT_EQ(o.error->description(), "error following redirect for url (https://api.example.test/r/2)");
    EXPECT_EQ(seen, std::vector<std::string>{"/r/1"});
    // Only the first hop reached the server.
    EXPECT_EQ(server_->requests().size(), before + 1);
  }
}

// A followed redirect's body is never read: a redirect whose body does not
// come leaves the request to go on to the target at once.
TEST_F(HttpRedirects, FollowedRedirectBodyIsNotAwaited) {
  // Replaces the server that SetUp started; the 10 s timeout, well under the 30 s stall, only
  // passes if the redirect body is never awaited.
  serve([](const HttpRequest& req) {
    HttpReply r;
    if (req.target == "/slow-redirect") {
      r.status = 302;
      r.headers = {{"Location", "/final"}};
      r.body = "a body that comes late";
      r.stall_after_head = 30s;
      return r;
    }
    r.body = "arrived";
    return r;
  });
  Request r = request("https://api.example.test/slow-redirect");
  r.redirect_policy = allow_all();
  r.timeout = 10s;
  Outcome o = wlib::http::fetch(r);
  ASSERT_TRUE(o.ok()) << o.error->description();
  EXPECT_EQ(o.response.body, "arrived");
  EXPECT_EQ(o.response.url, "https://api.example.test/final");
}

// Without a policy the 302 itself is the result, body included.
TEST_F(HttpRedirects, WithoutPolicyTheRedirectIsTheAnswer) {
  Outcome o = wlib::http::fetch(request("https://api.example.test/r/1"));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.status, 302);
  EXPECT_EQ(o.response.body, "moved");
}

// 301, 302 and 303 turn the POST into a body-less GET and drop Content-Type; 307 and 308 keep the
// method, body and Content-Type; Authorization is dropped because the target host differs, while
// X-Keep survives every status.
TEST_F(HttpRedirects, MethodBodyAndCredentialsAcrossRedirects) {
  struct Case {
    int status;
    const char* expect;  // what the final hop saw
  };
  const Case cases[] = {
      {301, "GET /final body="},      {302, "GET /final body="},      {303, "GET /final body="},
      {307, "POST /final body=data"}, {308, "POST /final body=data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::size_t before = server_->requests().size();
    Request r = request("https://api.example.test/to/" + std::to_string(c.status));
    r.method = "POST";
    r.body = "data";
    r.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}, {"X-Keep", "1"}};
    r.redirect_policy = allow_all();
    Outcome o = wlib::http::fetch(r);
    ASSERT_TRUE(o.ok()) << o.error->description();
    EXPECT_EQ(o.response.body, c.expect);
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), before + 2);
    const HttpRequest& second = reqs.back();
    EXPECT_EQ(*second.header("host"), "other.example.test");
    EXPECT_EQ(second.header("authorization"), nullptr);  // another origin
    EXPECT_NE(second.header("x-keep"), nullptr);
    EXPECT_EQ(second.header("content-type") != nullptr, c.status >= 307);
  }
}

// The proxy forwards CONNECT tunnels to the server's port; connect_to is cleared, so only a proxy
// the engine chose can reach the server.
TEST_F(HttpEngine, ProxyFromTheEnvironment) {
  serve([](const HttpRequest& req) { return text_reply(200, "via " + *req.header("host")); });
  struct Case {
    const char* variable;
    bool used;
  };
  const Case cases[] = {
      {"https_proxy", true}, {"HTTPS_PROXY", true}, {"all_proxy", true},
      {"ALL_PROXY", true},   {"http_proxy", false},  // names the proxy for http URLs only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    clear_proxy_environment();
    velloom::test::ConnectProxy proxy(server_->port());
    ASSERT_TRUE(proxy.ok());
    setenv(c.variable, proxy.url().c_str(), 1);
    Request r = request("https://api.example.test/p");
    r.test.connect_to.clear();  // the proxy alone knows where the host is
    Outcome o = wlib::http::fetch(r);
    if (c.used) {
      ASSERT_TRUE(o.ok()) << o.error->description() << " / " << o.error->detail;
      EXPECT_EQ(o.response.body, "via api.example.test");
      // The tunnel target is the URL's host with the default https port.
      EXPECT_EQ(proxy.targets(), std::vector<std::string>{"api.example.test:443"});
    } else {
      EXPECT_FALSE(o.ok());
      EXPECT_TRUE(proxy.targets().empty());
    }
  }
  clear_proxy_environment();
  // NO_PROXY exempts the host: the connection then goes straight to the server.
  velloom::test::ConnectProxy proxy(server_->port());
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  // "example.test" matches api.example.test as a domain suffix; this request keeps connect_to, so
  // it reaches the server directly.
  setenv("NO_PROXY", "example.test", 1);
  Outcome o = wlib::http::fetch(request("https://api.example.test/direct"));
  ASSERT_TRUE(o.ok()) << o.error->description();
  EXPECT_TRUE(proxy.targets().empty());
  clear_proxy_environment();
}

// For a scheme, lower-case scheme variable beats upper-case, which beats lower-case all_proxy,
// then upper-case ALL_PROXY; http and https are looked up separately, and no_proxy beats NO_PROXY.
TEST(HttpProxyEnvironment, SchemeVariablesThenAllProxyLowerCaseFirst) {
  clear_proxy_environment();
  EXPECT_EQ(wlib::http::proxy_for("https"), "");
  setenv("ALL_PROXY", "http://all-upper:1", 1);
  EXPECT_EQ(wlib::http::proxy_for("https"), "http://all-upper:1");
  setenv("all_proxy", "http://all-lower:1", 1);
  EXPECT_EQ(wlib::http::proxy_for("https"), "http://all-lower:1");
  setenv("HTTPS_PROXY", "http://https-upper:1", 1);
  EXPECT_EQ(wlib::http::proxy_for("https"), "http://https-upper:1");
  setenv("https_proxy", "http://https-lower:1", 1);
  EXPECT_EQ(wlib::http::proxy_for("https"), "http://https-lower:1");
  setenv("HTTP_PROXY", "http://http-upper:1", 1);
  EXPECT_EQ(wlib::http::proxy_for("http"), "http://http-upper:1");
  EXPECT_EQ(wlib::http::proxy_for("https"), "http://https-lower:1");
  setenv("NO_PROXY", "a", 1);
  EXPECT_EQ(wlib::http::no_proxy_list(), "a");
  setenv("no_proxy", "b", 1);
  EXPECT_EQ(wlib::http::no_proxy_list(), "b");
  clear_proxy_environment();
}

// The slow request is already on the server before the fast one is submitted; the fast one
// finishing first shows that a pending request does not block others.
TEST_F(HttpEngine, RequestsInFlightAreAnsweredIndependently) {
  serve([](const HttpRequest& req) {
    HttpReply r = text_reply(200, req.target);
    if (req.target == "/slow") r.delay_before_head = 1500ms;
    return r;
  });
  std::mutex m;
  std::vector<std::string> order;
  std::promise<void> both;
  // Counted down under the mutex; the second completion fulfils the promise.
  int left = 2;
  auto submit = [&](const std::string& path) {
    wlib::http::Handlers h;
    h.on_done = [&, path](Outcome o) {
      std::lock_guard lock(m);
      order.push_back(path + ":" + (o.ok() ? o.response.body : o.error->description()));
      if (--left == 0) both.set_value();
    };
    wlib::http::Engine::shared().submit(request("https://api.example.test" + path), std::move(h));
  };
  submit("/slow");
  ASSERT_TRUE(server_->wait_for_requests(1, 5s));
  submit("/fast");
  ASSERT_EQ(both.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"/fast:/fast", "/slow:/slow"}));
}

// on_head runs once; on_data receives all 300000 bytes and returns true to keep reading; the final
// outcome's body stays empty because the data went to the callback.
TEST_F(HttpEngine, StreamingCallbacks) {
  serve([](const HttpRequest&) {
    HttpReply r = text_reply(200, std::string(300000, 'k'));
    r.headers = {{"X-Head", "yes"}};
    return r;
  });
  std::string got;
  int heads = 0;
  std::promise<Outcome> done;
  wlib::http::Handlers h;
  h.on_head = [&](int status, const wlib::http::Headers& headers) {
    ++heads;
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](auto& p) { return p.first == "X-Head"; }));
  };
  h.on_data = [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  };
  h.on_done = [&](Outcome o) { done.set_value(std::move(o)); };
  wlib::http::Engine::shared().submit(request("https://api.example.test/"), std::move(h));
  Outcome o = done.get_future().get();
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_TRUE(o.response.body.empty());
}

// Destroying a local engine fails its unfinished requests: on_done has already run with a Request
// error when the scope ends.
TEST(HttpEngineLifetime, StoppingFailsUnfinishedRequests) {
  std::string why;
  auto ca = TestCa::create({"api.example.test"}, &why);
  ASSERT_NE(ca, nullptr) << why;
  TlsServer server(*ca, [](const HttpRequest&) {
    HttpReply r;
    r.delay_before_head = 30s;
    return r;
  });
  std::promise<Outcome> done;
  {
    wlib::http::Engine engine;
    Request r;
    r.url = "https://api.example.test/";
    r.test.ca_file = ca->ca_file();
    r.test.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
    wlib::http::Handlers h;
    h.on_done = [&](Outcome o) { done.set_value(std::move(o)); };
    engine.submit(r, std::move(h));
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
  }
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
  Outcome o = f.get();
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, ErrorKind::Request);
}

TEST(HttpHeaderRules, TokensAndValues) {
  for (const char* name : {"a", "X-Custom", "!#$%&'*+-.^_`|~09AZaz"})
    EXPECT_TRUE(wlib::http::is_valid_header_name(name)) << name;
  for (const char* name : {"", " ", "a b", "a:b", "a/b", "a\"", "a,b", "a@", "é"})
    EXPECT_FALSE(wlib::http::is_valid_header_name(name)) << name;
  for (const char* value : {"", "plain", "tab\there", "obs-text \xc3\xa9"})
    EXPECT_TRUE(wlib::http::is_valid_header_value(value));
  for (const char* value : {"\x01", "a\nb", "a\rb", "\x7f", "\x1b[0m"})
    EXPECT_FALSE(wlib::http::is_valid_header_value(value));
}

}  // namespace

namespace {

// Global because the atexit lambda captures nothing and must still reach the CA.
velloom::test::TestCa* exit_ca = nullptr;

// Exits while a request of the shared engine waits for its head: the process
// ends with the code given and the request's handler never runs.
[[noreturn]] void exit_with_request_in_flight() {
  // Exit codes 3, 4 and 5 each name a different failure, so only the intended path ends with 0.
  std::string why;
  exit_ca = velloom::test::TestCa::create({"api.example.test"}, &why).release();
  if (exit_ca == nullptr) std::_Exit(4);
  auto* server = new velloom::test::TlsServer(*exit_ca, [](const velloom::test::HttpRequest&) {
    velloom::test::HttpReply r;
    r.delay_before_head = 60s;
    return r;
  });
  wlib::http::Request r;
  r.url = "https://api.example.test/";
  r.test.ca_file = exit_ca->ca_file();
  r.test.connect_to = {"::127.0.0.1:" + std::to_string(server->port())};
  wlib::http::Handlers h;
  // Exits with 3 if the handler runs, which the death test would report as a wrong exit code.
  h.on_done = [](wlib::http::Outcome) { std::_Exit(3); };
  wlib::http::Engine::shared().submit(r, std::move(h));
  if (!server->wait_for_requests(1, 10s)) std::_Exit(5);
  // Runs before the shared engine stops (registered after it started).
  std::atexit([] {
    delete exit_ca;
    exit_ca = nullptr;
  });
  // std::exit runs atexit handlers and static destructors, which stop the shared engine while the
  // request is still waiting.
  std::exit(0);
}

TEST(HttpEngineExit, SharedEngineDropsUnfinishedRequestsAtExit) {
  // The threadsafe style re-executes the test binary for the death test, so the child does not
  // inherit the shared engine's threads from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only exit code 0 is required; stderr is not checked.
  EXPECT_EXIT(exit_with_request_in_flight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
