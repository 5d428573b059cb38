// An HTTP client engine on libcurl. A few engine threads (one per hardware
// thread, at most eight) each drive their transfers through curl's multi
// interface; requests may be submitted from any thread and run side by side,
// none waiting for another. The callbacks of a request run on the engine
// thread that serves it and must not block it.
//
// Every request gets a fresh connection (none is reused between requests),
// no cookie store, no User-Agent, the system's trusted certificates with peer
// and host checks, and the proxies named by the environment (see proxy_for).
// Unless the caller gives them, Accept "*/*" is sent, and Accept-Encoding
// "gzip" when the caller offers gzip (Request::offer_gzip) and gives neither
// Accept-Encoding nor Range. A response with Content-Encoding gzip is always
// decoded (its Content-Encoding field is then left out of the response; its
// Content-Length stays as the server sent it, the size of the encoded body);
// other codings are passed on as they came. A header value is sent without
// its leading and trailing blanks and tabs; one that is empty after that is
// sent as an empty field, not dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wlib::http {

// Header fields in the order given (or received); names may repeat.
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// What went wrong, by the stage at which it happened.
enum class ErrorKind {
  Builder,   // the request cannot be built (bad header name or value, bad URL)
  Request,   // sending failed before the response head arrived (resolve, connect, TLS, proxy, time-out)
  Redirect,  // a redirect was refused or there were too many
  Body,      // reading the response body failed (time-out, cut connection, size limit)
  Decode,    // the response body could not be decoded (bad gzip data)
};

// "builder error", "error sending request", "error following redirect",
// "request or response body error", "error decoding response body".
std::string_view error_kind_text(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string url;     // the failing request's URL; empty when not known
  std::string detail;  // the underlying cause (curl's message), for logs only

  // One line: the kind's text, then " for url (" + url + ")" when the URL is known.
  std::string description() const;
  // True when the failure happened before the response head was received.
  bool before_head() const {
    return kind == ErrorKind::Builder || kind == ErrorKind::Request || kind == ErrorKind::Redirect;
  }
};

// A redirect answer about to be followed.
struct RedirectStep {
  std::string_view from_url;  // the URL that answered with the redirect
  std::string_view location;  // the Location header's value, as received
  int status = 0;             // 301, 302, 303, 307 or 308
  int number = 0;             // 1 for the first redirect of the request
};

// Decides a redirect: the absolute URL to request next, or nullopt to refuse
// (the request then fails with ErrorKind::Redirect).
using RedirectPolicy = std::function<std::optional<std::string>(const RedirectStep&)>;

// Settings that only tests use; production code leaves them empty.
struct TestOverrides {
  // PEM file of the certificate authorities to trust instead of the system's.
  std::string ca_file;
  // curl CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": a
  // request to HOST:PORT connects there instead, with TLS still checked for HOST.
  std::vector<std::string> connect_to;
};

struct Request {
  std::string method = "GET";  // sent as given ("GET", "POST", ...)
  std::string url;             // absolute http or https URL
  Headers headers;             // sent in order, duplicates included
  // Adds Accept-Encoding "gzip" when the caller gives neither Accept-Encoding
  // nor Range. False: only the caller's fields (and Accept "*/*" when it
  // gives none) go out.
  bool offer_gzip = true;
  // Request body bytes, sent whatever the method (also for GET). No
  // Content-Type is added for it.
  std::optional<std::string> body;
  // Total time from the start of the request (before connecting) until the
  // whole body has been read, redirects included; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Largest decoded body accepted; zero means no limit. More fails with
  // ErrorKind::Body.
  std::size_t max_body_bytes = 0;
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed only
  // when a policy is set and approves each target, at most max_redirects in
  // a row. Without a policy a redirect answer is the response.
  RedirectPolicy redirect_policy;
  int max_redirects = 10;
  TestOverrides test;
};

struct Response {
  int status = 0;
  Headers headers;   // the final response's header fields, in order
  std::string body;  // decoded body bytes (empty when on_data consumed them)
  std::string url;   // the URL that gave this response (after redirects)

  // The first header of this name (ASCII case-insensitive), nullptr if none.
  const std::string* header(std::string_view name) const;
};

// The end of a request: a response, or an error. When the error happened
// after the head (Body, Decode), response holds the status and headers.
struct Outcome {
  std::optional<Error> error;
  Response response;
  bool ok() const { return !error.has_value(); }
};

struct Handlers {
  // The final response head (after any followed redirects).
  std::function<void(int status, const Headers& headers)> on_head;
  // Decoded body chunks as they arrive. When set, the body is not collected.
  // Returning false stops the transfer with ErrorKind::Body.
  std::function<bool(std::string_view chunk)> on_data;
  // Called exactly once, last.
  std::function<void(Outcome outcome)> on_done;
};

// RFC 9110 token: one or more of ! # $ % & ' * + - . ^ _ ` | ~ DIGIT ALPHA.
bool is_valid_header_name(std::string_view name);
// No control character other than TAB (0x00-0x08, 0x0A-0x1F, 0x7F).
bool is_valid_header_value(std::string_view value);

// The proxy that the environment names for a URL scheme ("http", "https"):
// <scheme>_proxy, then <SCHEME>_PROXY, then all_proxy, then ALL_PROXY; the
// empty text when none. Upper-case HTTP_PROXY is honoured too: this is a
// desktop program, never a CGI script whose environment a client could set.
std::string proxy_for(std::string_view scheme);
// no_proxy, then NO_PROXY; the empty text when neither is set.
std::string no_proxy_list();

class Engine {
 public:
  Engine();
  ~Engine();  // fails every unfinished request, then stops the thread
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The process-wide engine, started on first use. At process exit it stops
  // without calling the handlers of requests still running.
  static Engine& shared();

  // Starts a request; returns at once. Any thread. handlers.on_done is called
  // exactly once, on the engine thread (also for a request that cannot be built).
  void submit(Request request, Handlers handlers);

  // Number of requests currently in flight.
  std::size_t active() const;

  // Why the engine could not start (curl could not be set up); nullopt when
  // it runs. Requests submitted to an engine that did not start fail.
  std::optional<std::string> startup_error() const;

 private:
  explicit Engine(bool quiet_exit);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs one request and waits for its end. Never call it on a thread that must
// stay responsive (the GUI main thread) or from an engine callback.
Outcome fetch(Request request, Engine& engine = Engine::shared());

}  // namespace wlib::http
