// proxy_fetch: an HTTPS request made from native code on behalf of the page,
// to allow-listed hosts only, answered as text or as base64.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "fw/args.h"
#include "fw/invoke.h"

namespace wlib::http {
struct TestOverrides;
}

namespace velloom {

// The invoke's arguments.
struct ProxyRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  std::optional<bool> binary;
};

inline constexpr fw::args::Field<ProxyRequest> kProxyRequestFields[] = {
    fw::args::field<&ProxyRequest::url>("url"),         fw::args::field<&ProxyRequest::method>("method"),
    fw::args::field<&ProxyRequest::headers>("headers"), fw::args::field<&ProxyRequest::body>("body"),
    fw::args::field<&ProxyRequest::binary>("binary"),
};

// The answer.
struct ProxyResponse {
  std::uint16_t status = 0;
  std::string body;
  std::string content_type;
};

// Compact JSON: {"status":N,"body":"...","content_type":"..."}.
std::string serialize_proxy_response(const ProxyResponse& response);

// The task body: runs on a worker of the task runtime, reads its arguments
// from the invoke by the command table's entry and answers invoke.responder
// exactly once. It does not wait for the network: the answer is given when
// the request ends.
void proxy_fetch(fw::Invoke invoke);
// The same, reading the arguments by `args` (the dispatcher passes the
// entry it matched).
void proxy_fetch(fw::Invoke invoke, std::span<const fw::args::Spec> args);

// The total time-out of one call, from the start of the request until the
// whole body has been read.
inline constexpr std::chrono::milliseconds kProxyFetchTimeout{300'000};
// The largest response body accepted (after gzip decoding): far above any
// generation answer or image, low enough that the answer's text (base64, or
// JSON escapes of up to six bytes per byte) and its copies stay within memory.
inline constexpr std::size_t kProxyMaxBodyBytes = std::size_t{64} << 20;
// Redirects followed in a row; each target must itself pass is_allowed_proxy_url.
inline constexpr int kProxyMaxRedirects = 10;

namespace detail {
// proxy_fetch with its time-out and the engine's test-only settings given.
// The command itself always uses kProxyFetchTimeout and no overrides.
void proxy_fetch_with(fw::Invoke invoke, std::chrono::milliseconds timeout,
                      const wlib::http::TestOverrides* test);
void proxy_fetch_with(fw::Invoke invoke, std::span<const fw::args::Spec> args,
                      std::chrono::milliseconds timeout, const wlib::http::TestOverrides* test);
}  // namespace detail

}  // namespace velloom
