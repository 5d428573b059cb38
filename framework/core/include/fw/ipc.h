// The IPC origin's requests: which command a request URL names, whether its
// body is raw bytes, where the call comes from, and reading and parsing the
// body. Invokes travel as a POST to "ipc://localhost/<command>" (the command
// percent-encoded, "?raw=1" for a raw byte body); the answer is the JSON
// text of the value, status 200 resolving and 400 rejecting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fw/assets.h"
#include "fw/invoke.h"
#include "fw/result.h"

namespace fw {

// Buffers kept between invokes (the request body, the parser's own) save
// touching fresh pages for every large payload; one that a payload grew past
// this size is released after use.
inline constexpr std::size_t kKeptBufferLimit = std::size_t{64} << 20;

// Parses an invoke's JSON payload. Payloads carry whole images as text, so
// the parse builds the JSON value from a fast parser's document where there
// is one; the value is the same one a plain parse gives. `bytes` may be
// grown by the parser's padding and is given back at its size.
Result<nlohmann::json> parse_invoke_json(std::vector<std::uint8_t>& bytes);

// Reads the next bytes of a request body into `into` (at most `size`);
// returns how many, 0 at the end of the body or on a failure.
using BodyReader = std::function<std::size_t(std::uint8_t* into, std::size_t size)>;

// Reads a whole body straight into `out`, sized from the expected length
// when there is one, with room left for the JSON parser's padding so that no
// further copy is needed.
void read_request_body(const BodyReader& body, std::size_t expected, std::vector<std::uint8_t>& out);

// The body length a request announces in Content-Length; 0 when it has none
// or one too large to be trusted as a size.
std::size_t announced_body_size(const HeaderList& headers);

// The command that an IPC URL names.
struct IpcTarget {
  std::string command;  // percent-decoded
  bool raw = false;     // the body is raw bytes, not JSON
};

// The target of "ipc://localhost/<command>[?query]"; nullopt for a URL
// elsewhere.
std::optional<IpcTarget> parse_ipc_url(const std::string& url);

// Where a call comes from, by the Origin header that the web view sets (a
// page cannot forge it): local for the page origin, remote otherwise.
CallOrigin call_origin(const std::string* origin_header);

// The headers of every IPC answer: JSON, no caching, and the caller's origin
// allowed to read it.
HeaderList ipc_reply_headers(const std::string* origin_header);

}  // namespace fw
