// Timing harness for proxy_fetch, against the local TLS server.
//
// 1. Sequential: N proxy_fetch calls, one after another, against N requests
//    made with plain libcurl (a new easy handle and a new connection each).
//    Reported: proxy_fetch time / libcurl time. Run once with a CA file that
//    holds only the test CA, and once with the system's bundle plus the test
//    CA (what a real call parses). Then the same with POST requests that carry
//    a body of B bytes (a generation request with an image in it).
// 2. Concurrent: M calls at once, started as tasks of a small task runtime,
//    against a server that waits D before answering each. Reported: wall
//    time / D.
//
// Usage: bench_http [sequential-calls=200] [concurrent-calls=100] [delay-ms=200] [rounds=3]
//                   [post-body-bytes=1000000]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "../report.h"
#include "commands/proxy_fetch.h"
#include "fw/runtime.h"
#include "velloom/test/tls_server.h"
#include "wlib/http.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One request with plain libcurl: new handle, new connection; a POST when a
// body is given.
bool plain_curl_get(const std::string& url, const std::string& ca_file, const std::string& connect_to,
                    const std::string* post_body = nullptr) {
  CURL* e = curl_easy_init();
  std::string body;
  curl_slist* ct = curl_slist_append(nullptr, connect_to.c_str());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, ct);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = nullptr;
  if (post_body != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, post_body->data());
  }
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  curl_slist_free_all(ct);
  curl_slist_free_all(headers);
  return rc == CURLE_OK && status == 200;
}

// Starts one proxy_fetch; the future gets (resolved, JSON text).
// A POST with that body when one is given.
std::future<std::pair<bool, std::string>> start_proxy_fetch(const std::string& url,
                                                            const wlib::http::TestOverrides& test,
                                                            const std::string* post_body = nullptr) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  fw::Invoke invoke;
  invoke.command = "proxy_fetch";
  nlohmann::json args{{"url", url}, {"method", "GET"}, {"headers", nlohmann::json::object()}};
  if (post_body != nullptr) {
    args["method"] = "POST";
    args["headers"] = {{"Content-Type", "application/json"}};
    args["body"] = *post_body;
  }
  invoke.payload = fw::InvokeBody::from_json(std::move(args));
  invoke.responder = std::make_shared<fw::Responder>([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  velloom::detail::proxy_fetch_with(std::move(invoke), velloom::kProxyFetchTimeout, &test);
  return future;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int sequential = argc > 1 ? std::atoi(argv[1]) : 200;
  int concurrent = argc > 2 ? std::atoi(argv[2]) : 100;
  int delay_ms = argc > 3 ? std::atoi(argv[3]) : 200;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  std::size_t post_bytes = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1000000;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }

  std::string why;
  auto ca = velloom::test::TestCa::create({"dashscope.aliyuncs.com"}, &why);
  if (!ca) {
    std::fprintf(stderr, "test CA: %s\n", why.c_str());
    return 1;
  }
  // The system's bundle with the test CA appended.
  std::string big_bundle = ca->dir() + "/system-plus-test.pem";
  {
    std::ifstream sys("/etc/ssl/certs/ca-certificates.crt");
    std::ifstream test(ca->ca_file());
    std::ofstream out(big_bundle);
    out << sys.rdbuf() << "\n" << test.rdbuf();
  }

  std::atomic<int> delay{0};
  velloom::test::TlsServer server(*ca, [&](const velloom::test::HttpRequest&) {
    velloom::test::HttpReply r;
    r.body = R"({"output":{"choices":[{"message":{"content":[{"image":"https://x"}]}}]}})";
    r.headers = {{"Content-Type", "application/json"}};
    r.delay_before_head = std::chrono::milliseconds(delay.load());
    return r;
  });
  if (!server.ok()) {
    std::fprintf(stderr, "server: %s\n", server.error().c_str());
    return 1;
  }
  const std::string url =
      "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation";
  const std::string connect_to = "::127.0.0.1:" + std::to_string(server.port());
  curl_global_init(CURL_GLOBAL_DEFAULT);

  bool failed = false;
  for (const auto& [label, ca_file] :
       {std::pair<std::string, std::string>{"test CA only", ca->ca_file()},
        std::pair<std::string, std::string>{"system bundle + test CA", big_bundle}}) {
    wlib::http::TestOverrides test;
    test.ca_file = ca_file;
    test.connect_to = {connect_to};
    start_proxy_fetch(url, test).get();  // warm-up: engine thread started
    plain_curl_get(url, ca_file, connect_to);
    std::vector<double> ours, base;
    for (int round = 0; round < rounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < sequential; ++i) {
        if (!plain_curl_get(url, ca_file, connect_to)) failed = true;
      }
      base.push_back(seconds_since(t0));
      t0 = Clock::now();
      for (int i = 0; i < sequential; ++i) {
        auto [ok, text] = start_proxy_fetch(url, test).get();
        if (!ok) {
          std::fprintf(stderr, "proxy_fetch failed: %s\n", text.c_str());
          failed = true;
        }
      }
      ours.push_back(seconds_since(t0));
    }
    double b = median(base), o = median(ours);
    std::printf(
        "sequential %d calls, %s: libcurl %.1f ms/call, proxy_fetch %.1f ms/call, ratio %.2f (goal <= "
        "1.20)\n",
        sequential, label.c_str(), 1000 * b / sequential, 1000 * o / sequential, o / b);
    bench::report_figure("proxy_fetch, " + std::to_string(sequential) + " sequential calls, " + label,
                         1000 * o / sequential, "libcurl, new handle each", 1000 * b / sequential, "ms/call",
                         1.20);
  }

  // Sequential POST calls with a large body.
  {
    wlib::http::TestOverrides test;
    test.ca_file = ca->ca_file();
    test.connect_to = {connect_to};
    const std::string body = "{\"input\":{\"image\":\"" + std::string(post_bytes, 'A') + "\"}}";
    // The server keeps every request it read, bodies included: fewer calls.
    const int calls = std::max(1, sequential / 10);
    std::vector<double> ours, base;
    for (int round = 0; round < rounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < calls; ++i) {
        if (!plain_curl_get(url, ca->ca_file(), connect_to, &body)) failed = true;
      }
      base.push_back(seconds_since(t0));
      t0 = Clock::now();
      for (int i = 0; i < calls; ++i) {
        auto [ok, text] = start_proxy_fetch(url, test, &body).get();
        if (!ok) {
          std::fprintf(stderr, "proxy_fetch failed: %s\n", text.c_str());
          failed = true;
        }
      }
      ours.push_back(seconds_since(t0));
    }
    double b = median(base), o = median(ours);
    std::printf(
        "sequential %d POST calls with %zu-byte bodies, test CA only: libcurl %.1f ms/call, proxy_fetch %.1f "
        "ms/call, ratio %.2f (no goal)\n",
        calls, body.size(), 1000 * b / calls, 1000 * o / calls, o / b);
  }

  // Concurrent calls, each started as a task of a 4-worker runtime.
  delay = delay_ms;
  {
    wlib::http::TestOverrides test;
    test.ca_file = ca->ca_file();
    test.connect_to = {connect_to};
    std::vector<double> walls;
    fw::TaskRuntime runtime(4);
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::future<std::pair<bool, std::string>>> futures(concurrent);
      std::vector<std::promise<std::future<std::pair<bool, std::string>>>> started(concurrent);
      auto t0 = Clock::now();
      for (int i = 0; i < concurrent; ++i) {
        runtime.spawn([&, i] { started[i].set_value(start_proxy_fetch(url, test)); });
      }
      for (int i = 0; i < concurrent; ++i) {
        auto [ok, text] = started[i].get_future().get().get();
        if (!ok) {
          std::fprintf(stderr, "proxy_fetch failed: %s\n", text.c_str());
          failed = true;
        }
      }
      walls.push_back(seconds_since(t0));
    }
    double w = median(walls);
    std::printf(
        "concurrent %d calls, server waits %d ms each: wall %.1f ms, ratio to %d ms %.2f (goal <= 1.50)\n",
        concurrent, delay_ms, 1000 * w, delay_ms, w / (delay_ms / 1000.0));
    bench::report_figure("proxy_fetch, " + std::to_string(concurrent) + " calls at once, wall time", 1000 * w,
                         "the server's wait", delay_ms, "ms", 1.50);
  }
  std::printf("connections accepted by the server: %zu\n", server.accepted_connections());
  return failed ? 1 : 0;
}
