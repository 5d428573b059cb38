/*
 * Runs HTTP requests on a pool of worker threads, each owning one curl multi handle that drives
 * many easy handles at once. Engine::submit wraps a Request and its Handlers in a Transfer, picks
 * the worker with the fewest active transfers and queues it under that worker's mutex. The worker
 * loop takes the queue, validates each request and starts its first hop. On the worker thread,
 * header_cb and write_cb feed on_head_complete, which chooses between a redirect and the final
 * response; gzip bodies are decoded before delivery. When curl reports a hop done, on_finished
 * maps the result to an ErrorKind, starts the next redirect hop with a fresh easy handle, or calls
 * finish, which runs on_done once.
 */
#include "wlib/http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "wlib/text/ascii.h"

namespace wlib::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long the parsed certificate store is kept in the engine's multi handle
// and shared by its transfers. Every transfer still verifies the peer against it.
constexpr long kCaCacheSeconds = 3600;

constexpr auto& ascii_lower = wlib::text::to_ascii_lower<char>;
constexpr auto& iequals = wlib::text::equals_ignoring_ascii_case;

// Trailing CR and LF are trimmed too, because curl passes header lines with their line ending: "
// gzip\r\n" becomes "gzip".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return true;
  }
  return false;
}

// Removes every field whose name matches any of names, ignoring ASCII case.
void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const Header& h) {
    for (auto n : names) {
      if (iequals(h.first, n)) return true;
    }
    return false;
  });
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(url.substr(0, colon));
  for (auto& c : s) c = ascii_lower(c);
  return s;
}

// scheme://host:port of an absolute URL, user information left out and the
// default port written out, for telling whether a redirect leaves the origin.
std::string origin_of(std::string_view url) {
  std::string scheme = scheme_of(url);
  std::string_view rest = url.substr(std::min(url.size(), scheme.size() + 1));
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = scheme + "://";
  for (char c : authority) out += ascii_lower(c);
  auto bracket = authority.rfind(']');
  auto colon = authority.rfind(':');
  bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (!has_port) out += scheme == "http" ? ":80" : scheme == "https" ? ":443" : ":";
  return out;
}

// A variable set to the empty text counts as unset, so proxy_for moves on to the next name.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The static is initialised once even when several threads call at the same time. A failed global
// init is remembered and never retried, and every Engine then starts with no workers.
bool init_curl_once() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

std::string_view error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder:
      return "builder error";
    case ErrorKind::Request:
      return "error sending request";
    case ErrorKind::Redirect:
      return "error following redirect";
    case ErrorKind::Body:
      return "request or response body error";
    case ErrorKind::Decode:
      return "error decoding response body";
  }
  return "error sending request";
}

std::string Error::description() const {
  std::string out(error_kind_text(kind));
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return &h.second;
  }
  return nullptr;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) {
      switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
          ok = true;
          break;
        default:
          break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// For "https" the names tried are https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY, in that
// order; the first non-empty one wins.
std::string proxy_for(std::string_view scheme) {
  const std::string lower = wlib::text::ascii_lowercase(scheme);
  const std::string upper = wlib::text::ascii_uppercase(scheme);
  for (const std::string& name :
       {lower + "_proxy", upper + "_PROXY", std::string("all_proxy"), std::string("ALL_PROXY")}) {
    if (const char* v = env(name.c_str())) return v;
  }
  return {};
}

std::string no_proxy_list() {
  if (const char* v = env("no_proxy")) return v;
  if (const char* v = env("NO_PROXY")) return v;
  return {};
}

// ---------------------------------------------------------------------------

namespace {

// Streaming gzip decoder (RFC 1952), members one after another.
class GzipDecoder {
 public:
  GzipDecoder() = default;
  ~GzipDecoder() {
    if (init_) inflateEnd(&zs_);
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Appends the decoded bytes of chunk to out; false on corrupt data.
  bool feed(std::string_view chunk, std::string& out) {
    if (!init_) {
      // The inflater is set up on the first feed. Adding 16 to the window bits makes zlib accept
      // the gzip format only.
      if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return false;
      init_ = true;
    }
    if (!chunk.empty()) seen_input_ = true;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs_.avail_in = static_cast<uInt>(chunk.size());
    unsigned char buf[16384];
    while (zs_.avail_in > 0) {
      // When a member has ended and input remains, the inflater is reset for a new member, so
      // concatenated members decode into one body.
      if (ended_) {
        // Another member follows.
        if (inflateReset(&zs_) != Z_OK) return false;
        ended_ = false;
      }
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - zs_.avail_out);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK) {
        // Z_BUF_ERROR with all input used means inflate needs more data; the member continues with
        // the next chunk.
        if (rc == Z_BUF_ERROR && zs_.avail_in == 0) break;
        return false;
      }
    }
    // Drain what is still buffered in the inflater.
    while (!ended_) {
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      std::size_t produced = sizeof buf - zs_.avail_out;
      out.append(reinterpret_cast<char*>(buf), produced);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // The drain stops when inflate makes no progress; decoding resumes with the next feed.
      if (rc == Z_BUF_ERROR || produced == 0) break;
      if (rc != Z_OK) return false;
    }
    return true;
  }

  // True when the data seen so far ends on a member boundary (or was empty).
  bool complete() const { return !seen_input_ || ended_; }

 private:
  z_stream zs_{};
  bool init_ = false;
  // Set when a member reaches its end. Cleared once the next member's input starts.
  bool ended_ = false;
  bool seen_input_ = false;
};

// Holds one request from submit to finish. While curl runs it, the only pointers to it are the raw
// one in Worker::running and the easy handle's private, header and write data. The current-hop
// fields start as the request's own and change on each redirect.
struct Transfer {
  Request req;
  Handlers handlers;
  Clock::time_point deadline{};
  bool has_deadline = false;
  int redirects = 0;

  // The current hop.
  std::string method;
  std::string url;
  std::optional<std::string> body;
  Headers headers;

  // The easy handle and both lists belong to one hop. They are handed to curl by pointer and freed
  // only in release_hop, after the hop.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  int status = 0;
  Headers response_headers;
  bool head_done = false;
  bool redirect_hop = false;
  bool redirect_cut = false;  // the hop was ended after its head, on purpose
  std::string next_url;
  std::unique_ptr<GzipDecoder> gzip;
  std::string decoded;  // scratch for the gzip decoder
  Response response;
  std::size_t body_bytes = 0;
  // An error chosen inside a callback. on_finished reports it in place of curl's own result code.
  std::optional<Error> abort_error;

  ~Transfer() { release_hop(); }

  void release_hop() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(connect_to);
    connect_to = nullptr;
  }

  // Uses the current hop's URL, so a failure after redirects names the last URL tried.
  Error make_error(ErrorKind kind, std::string detail) const { return Error{kind, url, std::move(detail)}; }
};

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Decides the head just completed: a redirect to follow, a refused redirect
// or the final response. Returns false to abort the transfer.
bool on_head_complete(Transfer& t) {
  t.head_done = true;
  const std::string* location = nullptr;
  for (const auto& h : t.response_headers) {
    if (iequals(h.first, "location")) {
      location = &h.second;
      break;
    }
  }
  // A redirect is followed only when the status is a redirect status, a Location field exists (the
  // first one, in any case), and a policy is set. Otherwise the answer is the final response.
  if (is_redirect_status(t.status) && location != nullptr && t.req.redirect_policy) {
    int number = t.redirects + 1;
    // With max_redirects 10, the eleventh redirect has number 11 and fails; with 0, the first
    // redirect fails.
    if (number > t.req.max_redirects) {
      t.abort_error = t.make_error(ErrorKind::Redirect, "too many redirects");
      return false;
    }
    std::optional<std::string> target;
    // A policy that throws counts as a refusal.
    try {
      target = t.req.redirect_policy(RedirectStep{t.url, *location, t.status, number});
    } catch (...) {
      target.reset();
    }
    std::string scheme = target ? scheme_of(*target) : std::string();
    // A nullopt target gives the empty scheme, so a refusal and a non-http target end the same
    // way.
    if (scheme != "http" && scheme != "https") {
      t.abort_error = t.make_error(ErrorKind::Redirect, "redirect target refused: " + *location);
      return false;
    }
    t.redirect_hop = true;
    t.next_url = std::move(*target);
    return true;
  }

  // The final response.
  for (const auto& h : t.response_headers) {
    if (iequals(h.first, "content-encoding")) {
      // Only the first Content-Encoding field is looked at. When it is gzip, every
      // Content-Encoding field is then removed, because the body is delivered decoded.
      if (iequals(trim_ows(h.second), "gzip")) t.gzip = std::make_unique<GzipDecoder>();
      break;
    }
  }
  if (t.gzip) remove_headers(t.response_headers, {"content-encoding"});
  t.response.status = t.status;
  t.response.headers = t.response_headers;
  t.response.url = t.url;
  if (t.handlers.on_head) {
    try {
      t.handlers.on_head(t.status, t.response.headers);
    } catch (...) {
      t.abort_error = t.make_error(ErrorKind::Body, "head handler failed");
      return false;
    }
  }
  return true;
}

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  // Once the final head is decided, further header lines are trailers and are ignored.
  if (t.head_done) return len;  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    // A status line starts a new head, so the fields of an interim 1xx head are discarded.
    // "HTTP/1.1 302 Found" gives 302; reading stops at the first non-digit.
    t.response_headers.clear();
    t.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
        // Stops an overlong number from growing further; the code then stays above 999.
        if (code > 999) break;
      }
      t.status = code;
    }
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.status >= 100 && t.status < 200 && t.status != 101) return len;  // interim answer
    // Returning a count other than len makes curl abort the hop with a write error. on_finished
    // then reports abort_error, or treats the write error of a deliberate redirect cut as success.
    if (!on_head_complete(t)) return 0;
    if (t.redirect_hop) {
      // A redirect to follow: its body is not wanted, so the hop ends here
      // rather than waiting for a body that may be slow or endless.
      t.redirect_cut = true;
      return 0;
    }
    return len;
  }
  // A line starting with a blank or tab continues the previous field's value, joined by one space;
  // with no previous field it is skipped.
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!t.response_headers.empty()) {
      t.response_headers.back().second += ' ';
      t.response_headers.back().second += trim_ows(line);
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t.response_headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

bool deliver(Transfer& t, std::string_view chunk) {
  if (chunk.empty()) return true;
  // The count is of decoded bytes, so max_body_bytes limits what the caller receives, not what
  // crossed the wire.
  t.body_bytes += chunk.size();
  if (t.req.max_body_bytes != 0 && t.body_bytes > t.req.max_body_bytes) {
    t.abort_error = t.make_error(ErrorKind::Body, "response body larger than the limit");
    return false;
  }
  if (t.handlers.on_data) {
    bool go_on = false;
    try {
      go_on = t.handlers.on_data(chunk);
    } catch (...) {
      go_on = false;
    }
    if (!go_on) {
      t.abort_error = t.make_error(ErrorKind::Body, "body handler stopped the transfer");
      return false;
    }
    return true;
  }
  t.response.body.append(chunk);
  return true;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t.redirect_hop) return len;  // a followed redirect's body is dropped
  // If the head has not been decided yet, it is decided here first. The hop may then turn out to
  // be a redirect, whose bytes are dropped.
  if (!t.head_done && !on_head_complete(t)) return CURL_WRITEFUNC_ERROR;
  if (t.redirect_hop) return len;
  std::string_view chunk(data, len);
  if (t.gzip) {
    // decoded is reused for each chunk. A chunk may decode to nothing, which deliver skips.
    t.decoded.clear();
    if (!t.gzip->feed(chunk, t.decoded)) {
      t.abort_error = t.make_error(ErrorKind::Decode, "invalid gzip data");
      return CURL_WRITEFUNC_ERROR;
    }
    return deliver(t, t.decoded) ? len : CURL_WRITEFUNC_ERROR;
  }
  return deliver(t, chunk) ? len : CURL_WRITEFUNC_ERROR;
}

// The CA bundle file that curl uses by default, when it exists: trusting it
// alone (without the hashed folder) lets the multi handle cache the parsed store.
const char* default_ca_bundle() {
  // Computed once per process. curl is asked for the CA file it uses by default, and the path is
  // kept only if that file can be opened; otherwise nullptr leaves curl's default CA settings in
  // place.
  static const std::string bundle = [] {
    std::string path;
    CURL* e = curl_easy_init();
    if (e != nullptr) {
      char* p = nullptr;
      if (curl_easy_getinfo(e, CURLINFO_CAINFO, &p) == CURLE_OK && p != nullptr) path = p;
      curl_easy_cleanup(e);
    }
    if (!path.empty()) {
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
      } else {
        path.clear();
      }
    }
    return path;
  }();
  return bundle.empty() ? nullptr : bundle.c_str();
}

}  // namespace

// One engine thread with its own multi handle (and its own cached CA store).
struct Worker {
  CURLM* multi = nullptr;
  std::thread thread;
  // mutex guards incoming and stopping only. running is touched by the worker thread alone.
  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::unordered_set<Transfer*> running;
  // Counts transfers from submit until finish or drop. Read without the lock when choosing a
  // worker and in Engine::active.
  std::atomic<std::size_t> active{0};
  // At process exit nobody waits for an answer any more: unfinished requests
  // are dropped without calling (or destroying) their handlers.
  bool quiet_exit = false;

  void start(bool quiet);
  void stop();
  void submit(std::unique_ptr<Transfer> t);
  void loop();
  void drop(std::unique_ptr<Transfer>&& t, ErrorKind kind);
  void begin(std::unique_ptr<Transfer> t);
  // Starts the current hop of t; on failure finishes t.
  void start_hop(std::unique_ptr<Transfer> t);
  void on_finished(Transfer* raw, CURLcode code);
  void finish(std::unique_ptr<Transfer>&& t, std::optional<Error> error);
};

// The curl handle is freed first. The Transfer, with its other handlers and their captures, is
// destroyed and active is lowered before on_done runs, so active() called from on_done no longer
// counts this request. An exception from on_done is swallowed.
void Worker::finish(std::unique_ptr<Transfer>&& owned, std::optional<Error> error) {
  std::unique_ptr<Transfer> t = std::move(owned);
  t->release_hop();
  Outcome outcome;
  outcome.error = std::move(error);
  outcome.response = std::move(t->response);
  auto on_done = std::move(t->handlers.on_done);
  t.reset();
  active.fetch_sub(1);
  if (on_done) {
    try {
      on_done(std::move(outcome));
    } catch (...) {
    }
  }
}

void Worker::begin(std::unique_ptr<Transfer> t) {
  // The request's own fields become the first hop's, moved rather than
  // copied: a body can be megabytes, and nothing reads them from req again.
  t->method = std::move(t->req.method);
  t->url = std::move(t->req.url);
  t->body = std::move(t->req.body);
  t->headers = std::move(t->req.headers);
  // The first invalid field fails the request as a Builder error with no URL; nothing is sent.
  for (const auto& h : t->headers) {
    if (!is_valid_header_name(h.first) || !is_valid_header_value(h.second)) {
      finish(std::move(t), Error{ErrorKind::Builder, {}, "invalid header: " + h.first});
      return;
    }
  }
  std::string scheme = scheme_of(t->url);
  if (scheme != "http" && scheme != "https") {
    Error e{ErrorKind::Builder, {}, "not an http or https URL"};
    // The error names the URL only when the URL had a scheme.
    if (!scheme.empty()) e.url = t->url;
    finish(std::move(t), std::move(e));
    return;
  }
  start_hop(std::move(t));
}

void Worker::start_hop(std::unique_ptr<Transfer> t) {
  Transfer& x = *t;
  // The same Transfer serves every hop of a redirect chain, so all per-hop state is reset here.
  x.status = 0;
  x.response_headers.clear();
  x.head_done = false;
  x.redirect_hop = false;
  x.redirect_cut = false;
  x.next_url.clear();
  x.gzip.reset();
  x.error_buffer[0] = '\0';

  long timeout_ms = 0;
  if (x.has_deadline) {
    // Each hop gets only the time still left, so all redirects share one budget. With a 5000 ms
    // timeout and a first hop that took 3200 ms, the next hop gets 1800 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - Clock::now()).count();
    if (left <= 0) {
      finish(std::move(t), x.make_error(ErrorKind::Request, "operation timed out"));
      return;
    }
    timeout_ms = static_cast<long>(left);
  }

  x.easy = curl_easy_init();
  if (x.easy == nullptr) {
    finish(std::move(t), x.make_error(ErrorKind::Builder, "cannot create a transfer"));
    return;
  }
  CURL* e = x.easy;
  curl_easy_setopt(e, CURLOPT_URL, x.url.c_str());
  // Lets loop map a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &x);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer that times out while a name lookup hangs ends at once, the
  // lookup thread left to finish alone, instead of holding the engine thread.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by on_finished, one hop at a time, under the policy.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A new connection for every request, closed when it ends.
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
  if (!x.req.test.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, x.req.test.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (const char* bundle = default_ca_bundle()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  for (const auto& entry : x.req.test.connect_to)
    x.connect_to = curl_slist_append(x.connect_to, entry.c_str());
  if (x.connect_to != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, x.connect_to);

  // Proxies from the environment, read afresh for every request.
  std::string proxy = proxy_for(scheme_of(x.url));
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // the empty text: no proxy
  std::string no_proxy = no_proxy_list();
  if (!no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);

  // Method and body.
  if (x.body) {
    // The body is passed to curl by pointer, and x.body stays alive in the Transfer for the whole
    // hop. A method other than POST is sent by its name with the same body.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.body->data());
    if (x.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  } else if (x.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (x.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (x.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // A POST without a body sends an empty body of length 0.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  }

  // Header fields: the caller's in order, values without surrounding blanks
  // ("Name;" sends an empty value, as "Name:" followed by nothing or only
  // blanks would remove the field), then the defaults the caller did not
  // give. curl itself adds Accept "*/*" when the caller gives no Accept.
  for (const auto& h : x.headers) {
    std::string_view value = trim_ows(h.second);
    std::string line = h.first;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    x.header_list = curl_slist_append(x.header_list, line.c_str());
  }
  if (x.req.offer_gzip && !has_header(x.headers, "accept-encoding") && !has_header(x.headers, "range")) {
    x.header_list = curl_slist_append(x.header_list, "Accept-Encoding: gzip");
  }
  // No Content-Type of curl's own for a body, and no Expect: 100-continue wait.
  if (x.body && !has_header(x.headers, "content-type")) {
    // A name with a colon and nothing after it removes curl's own field of that name.
    x.header_list = curl_slist_append(x.header_list, "Content-Type:");
  }
  if (!has_header(x.headers, "expect")) x.header_list = curl_slist_append(x.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.header_list);

  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    finish(std::move(t), x.make_error(ErrorKind::Request, "cannot start the transfer"));
    return;
  }
  // From here, running holds the only pointer to the Transfer; on_finished or the end of loop
  // takes ownership back.
  running.insert(t.release());
}

void Worker::on_finished(Transfer* raw, CURLcode code) {
  std::unique_ptr<Transfer> t(raw);
  running.erase(raw);
  // The easy handle leaves the multi handle before finish or release_hop frees it.
  curl_multi_remove_handle(multi, t->easy);
  std::string detail = t->error_buffer[0] != '\0' ? t->error_buffer : curl_easy_strerror(code);
  if (t->abort_error) {
    auto err = std::move(t->abort_error);
    finish(std::move(t), std::move(err));
    return;
  }
  // header_cb ended this redirect hop after its head on purpose, so the resulting write error is
  // not a failure.
  if (code == CURLE_WRITE_ERROR && t->redirect_cut) code = CURLE_OK;
  if (code != CURLE_OK) {
    // A failure after the final head is a Body error; one before it, or during a redirect hop, is
    // a Request error.
    ErrorKind kind = (t->head_done && !t->redirect_hop) ? ErrorKind::Body : ErrorKind::Request;
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) kind = ErrorKind::Builder;
    if (code == CURLE_BAD_CONTENT_ENCODING) kind = ErrorKind::Decode;
    finish(std::move(t), t->make_error(kind, detail));
    return;
  }
  if (!t->head_done) {
    finish(std::move(t), t->make_error(ErrorKind::Request, "no response head"));
    return;
  }
  if (t->redirect_hop) {
    // 303, and 301/302 after POST, continue as GET without the body; 307
    // and 308 repeat the request as it was.
    bool to_get = t->status == 303 ? t->method != "HEAD"
                                   : ((t->status == 301 || t->status == 302) && t->method == "POST");
    // Switching to GET also drops the body and the fields that described it.
    if (to_get) {
      t->method = "GET";
      t->body.reset();
      remove_headers(t->headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    if (origin_of(t->next_url) != origin_of(t->url)) {
      // Credentials meant for one origin are not passed on to another.
      remove_headers(t->headers,
                     {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
    }
    t->url = std::move(t->next_url);
    t->redirects += 1;
    t->release_hop();
    // The next hop gets a new easy handle, since release_hop freed the old one.
    start_hop(std::move(t));
    return;
  }
  // A gzip body that stops inside a member fails, even though curl reported success.
  if (t->gzip && !t->gzip->complete()) {
    finish(std::move(t), t->make_error(ErrorKind::Decode, "gzip data ends early"));
    return;
  }
  finish(std::move(t), std::nullopt);
}

void Worker::loop() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> fresh;
    bool stop;
    {
      std::lock_guard lock(mutex);
      // The queue is swapped out under the lock, so begin and everything it calls run without
      // holding it.
      fresh.swap(incoming);
      stop = stopping;
    }
    if (stop) {
      for (auto& t : fresh) drop(std::move(t), ErrorKind::Request);
      break;
    }
    for (auto& t : fresh) begin(std::move(t));

    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* p = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
      CURLcode code = msg->data.result;
      on_finished(static_cast<Transfer*>(p), code);
    }
    // Waits up to one second for socket activity or for a curl_multi_wakeup from submit or stop.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Whatever still runs ends now.
  std::vector<Transfer*> rest(running.begin(), running.end());
  running.clear();
  for (Transfer* raw : rest) {
    std::unique_ptr<Transfer> t(raw);
    curl_multi_remove_handle(multi, t->easy);
    // Each transfer still running is dropped, its kind chosen by the same rule as in on_finished.
    ErrorKind kind = (t->head_done && !t->redirect_hop) ? ErrorKind::Body : ErrorKind::Request;
    drop(std::move(t), kind);
  }
  // Requests submitted while stopping.
  std::deque<std::unique_ptr<Transfer>> late;
  {
    std::lock_guard lock(mutex);
    late.swap(incoming);
  }
  for (auto& t : late) drop(std::move(t), ErrorKind::Request);
}

void Worker::drop(std::unique_ptr<Transfer>&& owned, ErrorKind kind) {
  std::unique_ptr<Transfer> t = std::move(owned);
  // Without quiet exit, every dropped request still gets on_done, with an error.
  if (!quiet_exit) {
    finish(std::move(t), t->make_error(kind, "the engine has stopped"));
    return;
  }
  t->release_hop();
  // Kept reachable and never run: their captures may refer to objects that
  // exit is tearing down.
  static auto* parked = new std::vector<Handlers>();
  parked->push_back(std::move(t->handlers));
  // A parked request leaves active just like a finished one.
  active.fetch_sub(1);
}

void Worker::start(bool quiet) {
  quiet_exit = quiet;
  multi = curl_multi_init();
  // With no multi handle no thread starts. The Engine constructor sees multi as null and stops
  // adding workers.
  if (multi == nullptr) return;
  thread = std::thread([this] { loop(); });
}

void Worker::stop() {
  if (multi == nullptr) return;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  // The wakeup cuts loop's poll short so it sees stopping at once. join then waits until every
  // transfer has been finished or dropped.
  curl_multi_wakeup(multi);
  thread.join();
  curl_multi_cleanup(multi);
  multi = nullptr;
}

void Worker::submit(std::unique_ptr<Transfer> t) {
  // active is raised before queuing, so the Engine's next choice of worker already counts this
  // transfer.
  active.fetch_add(1);
  {
    std::lock_guard lock(mutex);
    incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(multi);
}

// Transfers are spread over a few engine threads, each new one going to the
// thread with the fewest in flight: connection set-up (TLS above all) costs
// CPU time, and a single thread would set up many simultaneous connections
// one after another.
struct Engine::Impl {
  std::vector<std::unique_ptr<Worker>> workers;
};

namespace {
std::size_t engine_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0; the clamp turns that into one thread.
  return std::clamp<std::size_t>(hw, 1, 8);
}
}  // namespace

Engine::Engine() : Engine(false) {}

Engine::Engine(bool quiet_exit) : impl_(std::make_unique<Impl>()) {
  // When curl cannot be initialised, no workers exist: startup_error reports it, and every submit
  // fails at once.
  if (!init_curl_once()) return;
  for (std::size_t i = 0, n = engine_threads(); i < n; ++i) {
    auto w = std::make_unique<Worker>();
    w->start(quiet_exit);
    // A worker whose multi handle failed ends the loop; workers already started are kept.
    if (w->multi == nullptr) break;
    impl_->workers.push_back(std::move(w));
  }
}

Engine::~Engine() {
  for (auto& w : impl_->workers) w->stop();
}

Engine& Engine::shared() {
  // The shared engine is destroyed at exit with quiet_exit set, so unfinished requests are parked
  // rather than failed.
  static Engine engine(true);
  return engine;
}

void Engine::submit(Request request, Handlers handlers) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(request);
  t->handlers = std::move(handlers);
  if (t->req.timeout.count() > 0) {
    t->has_deadline = true;
    // The deadline starts at submit, so time spent in the queue counts against the timeout.
    t->deadline = Clock::now() + t->req.timeout;
  }
  if (impl_->workers.empty()) {
    // With no workers, a temporary Worker is used only for finish. Its counter is raised first so
    // finish's decrement balances, and on_done runs on the calling thread.
    Worker idle;
    idle.active.fetch_add(1);
    idle.finish(std::move(t), Error{ErrorKind::Builder, {}, "the HTTP engine did not start"});
    return;
  }
  Worker* best = impl_->workers.front().get();
  for (auto& w : impl_->workers) {
    // Strict less-than sends ties to the earlier worker. The counts are read one by one, so the
    // choice is approximate when submits run at the same time.
    if (w->active.load() < best->active.load()) best = w.get();
  }
  best->submit(std::move(t));
}

std::size_t Engine::active() const {
  std::size_t n = 0;
  for (auto& w : impl_->workers) n += w->active.load();
  return n;
}

std::optional<std::string> Engine::startup_error() const {
  if (impl_->workers.empty()) return std::string("cannot set up curl");
  return std::nullopt;
}

Outcome fetch(Request request, Engine& engine) {
  // The promise is held by shared_ptr because std::function needs a copyable callable and
  // std::promise is move-only. get blocks until on_done sets the value.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  Handlers h;
  h.on_done = [promise](Outcome o) { promise->set_value(std::move(o)); };
  engine.submit(std::move(request), std::move(h));
  return future.get();
}

}  // namespace wlib::http
