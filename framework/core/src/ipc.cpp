/*
 * Handles IPC requests over HTTP. It reads a request body in chunks sized by its Content-Length,
 * splits an IPC URL into a command and a raw flag, classifies the caller's Origin header as local
 * or remote, and builds the JSON reply headers.
 */
#include "fw/ipc.h"

#include <algorithm>
#include <cstdlib>

#include "fw/context.h"
#include "wlib/text/percent.h"

namespace fw {

void read_request_body(const BodyReader& body, std::size_t expected, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!body) return;
  std::size_t chunk = 1 << 20;
  // Without a usable Content-Length, the buffer starts from a 1 MiB chunk.
  out.reserve((expected ? expected : chunk) + 64);
  std::size_t used = 0;
  for (;;) {
    // Each pass keeps at least one chunk free past the bytes read, and the first pass keeps at
    // least expected+64 bytes. For example, 3 MiB announced gives 3 MiB+64 bytes before the first
    // read.
    if (out.size() < used + chunk) out.resize(std::max(used + chunk, expected + 64));
    std::size_t n = body(out.data() + used, out.size() - used);
    // The reader returning 0 ends the body, so an empty body leaves the vector empty.
    if (n == 0) break;
    used += n;
  }
  // Trims the vector to the bytes actually read, whatever Content-Length said.
  out.resize(used);
}

std::size_t announced_body_size(const HeaderList& headers) {
  const std::string* cl = find_header(headers, "Content-Length");
  if (!cl) return 0;
  auto expected = static_cast<std::size_t>(std::strtoull(cl->c_str(), nullptr, 10));
  // A length above 2 GiB, or text strtoull cannot read, gives 0, which means "unannounced".
  if (expected > (std::size_t{1} << 31)) expected = 0;  // not trusted as a size
  return expected;
}

std::optional<IpcTarget> parse_ipc_url(const std::string& url) {
  std::string prefix = std::string(kIpcOrigin) + "/";
  // Only URLs that begin with the IPC origin and a slash are IPC calls.
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = url.substr(prefix.size());
  IpcTarget target;
  if (auto q = rest.find('?'); q != std::string::npos) {
    // The query is only searched for the text raw=1, and the command is the path before '?'.
    target.raw = rest.substr(q + 1).find("raw=1") != std::string::npos;
    rest.resize(q);
  }
  target.command = wlib::text::percent_decode(rest);
  return target;
}

CallOrigin call_origin(const std::string* origin_header) {
  CallOrigin origin;
  origin.url = origin_header ? *origin_header : "";
  // Only an Origin exactly equal to the page origin counts as local. A missing header is remote
  // with an empty URL.
  origin.kind = (origin_header && *origin_header == kPageOrigin) ? OriginKind::Local : OriginKind::Remote;
  return origin;
}

HeaderList ipc_reply_headers(const std::string* origin_header) {
  // With no Origin header, the reply allows the page origin.
  std::string allow_origin = origin_header ? *origin_header : std::string(kPageOrigin);
  return {{"Content-Type", "application/json"},
          {"Access-Control-Allow-Origin", allow_origin},
          {"Cache-Control", "no-store"}};
}

}  // namespace fw
