#include "commands/proxy_fetch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <utility>

#include "base64.h"
#include "command_table.h"
#include "fw/args.h"
#include "proxy_allowlist.h"
#include "wlib/encoding/encoding.h"
#include "wlib/http.h"
#include "wlib/mime/mime.h"
#include "wlib/text/ascii.h"
#include "wlib/url/url.h"

namespace velloom {
namespace {

constexpr const char kNotAllowed[] = "该地址不在允许列表: ";
constexpr const char kClientFailed[] = "创建HTTP客户端失败: ";
constexpr const char kRequestFailed[] = "网络请求失败: ";
constexpr const char kReadFailed[] = "读取响应失败: ";

// POST for "post" in any letter case, GET for every other text.
bool selects_post(const std::string& method) {
  return wlib::text::equals_ignoring_ascii_case(method, "post");
}

// A header value that is all TAB or visible ASCII and blanks.
bool is_printable_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Binary mode: the first Content-Type as it came, or "image/png" when it is
// absent or holds other bytes.
std::string binary_content_type(const wlib::http::Response& response) {
  const std::string* ct = response.header("content-type");
  if (ct == nullptr || !is_printable_ascii(*ct)) return "image/png";
  return *ct;
}

// Text mode: the body decoded by the charset of the first Content-Type
// (UTF-8 when there is none or it names no encoding); a byte order mark wins
// and is removed.
std::string decode_text_body(const wlib::http::Response& response) {
  std::string label = "utf-8";
  const std::string* ct = response.header("content-type");
  if (ct != nullptr && is_printable_ascii(*ct)) {
    if (auto mime = wlib::mime::parse(*ct)) {
      if (const std::string* charset = mime->parameter("charset")) label = *charset;
    }
  }
  const wlib::encoding::Encoding* encoding = wlib::encoding::get_encoding(label);
  if (encoding == nullptr) encoding = &wlib::encoding::utf8();
  return wlib::encoding::decode(bytes_of(response.body), *encoding);
}

// The arguments as the command table gives them.
std::span<const fw::args::Spec> table_args() {
  return find_command("proxy_fetch")->args;
}

// A redirect is followed only to a target that passes the allow-list, sent
// in its parsed form.
std::optional<std::string> allowed_redirect(const wlib::http::RedirectStep& step) {
  auto base = wlib::url::parse(step.from_url);
  if (!base) return std::nullopt;
  auto target = wlib::url::parse(step.location, &*base);
  if (!target) return std::nullopt;
  auto allowed = is_allowed_proxy_url(target->href());
  if (!allowed) return std::nullopt;
  return allowed->href();
}

void answer(const fw::ResponderPtr& responder, bool binary, wlib::http::Outcome outcome) {
  if (outcome.error) {
    const char* prefix = outcome.error->before_head() ? kRequestFailed : kReadFailed;
    responder->reject_text(prefix + outcome.error->description());
    return;
  }
  ProxyResponse out;
  const wlib::http::Response& r = outcome.response;
  out.status = static_cast<std::uint16_t>(r.status);
  std::string answer;
  try {
    if (binary) {
      out.content_type = binary_content_type(r);
      out.body = base64_encode(bytes_of(r.body));
    } else {
      out.body = decode_text_body(r);
    }
    answer = serialize_proxy_response(out);
  } catch (const std::exception&) {
    // Out of memory while encoding, decoding or writing out a large body.
    wlib::http::Error e{wlib::http::ErrorKind::Body, r.url, "cannot convert the body"};
    responder->reject_text(kReadFailed + e.description());
    return;
  }
  responder->resolve_json_text(std::move(answer));
}

}  // namespace

std::string serialize_proxy_response(const ProxyResponse& response) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["status"] = response.status;
  j["body"] = response.body;
  j["content_type"] = response.content_type;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace detail {

void proxy_fetch_with(fw::Invoke invoke, std::chrono::milliseconds timeout,
                      const wlib::http::TestOverrides* test) {
  proxy_fetch_with(std::move(invoke), table_args(), timeout, test);
}

void proxy_fetch_with(fw::Invoke invoke, std::span<const fw::args::Spec> args,
                      std::chrono::milliseconds timeout, const wlib::http::TestOverrides* test) {
  fw::ResponderPtr responder = invoke.responder;
  if (!responder) return;

  auto read = fw::args::read_record<ProxyRequest>(invoke, args, kProxyRequestFields);
  if (!read) {
    responder->reject_text(read.error());
    return;
  }
  ProxyRequest& req = *read;

  auto target = is_allowed_proxy_url(req.url);
  if (!target) {
    responder->reject_text(kNotAllowed + req.url);
    return;
  }

  wlib::http::Engine& engine = wlib::http::Engine::shared();
  if (auto why = engine.startup_error()) {
    responder->reject_text(kClientFailed + *why);
    return;
  }

  wlib::http::Request request;
  request.method = selects_post(req.method) ? "POST" : "GET";
  request.url = target->href();
  for (auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  request.body = std::move(req.body);
  request.timeout = timeout;
  request.max_body_bytes = kProxyMaxBodyBytes;
  request.redirect_policy = allowed_redirect;
  request.max_redirects = kProxyMaxRedirects;
  if (test != nullptr) request.test = *test;

  bool binary = req.binary.value_or(false);
  wlib::http::Handlers handlers;
  handlers.on_done = [responder, binary](wlib::http::Outcome outcome) {
    answer(responder, binary, std::move(outcome));
  };
  engine.submit(std::move(request), std::move(handlers));
}

}  // namespace detail

void proxy_fetch(fw::Invoke invoke) {
  detail::proxy_fetch_with(std::move(invoke), kProxyFetchTimeout, nullptr);
}

void proxy_fetch(fw::Invoke invoke, std::span<const fw::args::Spec> args) {
  detail::proxy_fetch_with(std::move(invoke), args, kProxyFetchTimeout, nullptr);
}

}  // namespace velloom
