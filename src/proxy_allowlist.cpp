#include "proxy_allowlist.h"

#include <string>

#include "text.h"

namespace velloom {

// The Qwen image-generation endpoint's host.
const std::array<std::string_view, 1> PROXY_ALLOWED_HOSTS = {"dashscope.aliyuncs.com"};

// The endpoint host's parent domain is Alibaba Cloud's service domain itself,
// under which DashScope's API host and the returned image URLs lie: one entry
// serves both roles.
const std::array<std::string_view, 1> PROXY_ALLOWED_DOMAINS = {"aliyuncs.com"};

namespace {

bool host_allowed(std::string_view host) {
  for (std::string_view h : PROXY_ALLOWED_HOSTS) {
    if (host == h) return true;
  }
  for (std::string_view d : PROXY_ALLOWED_DOMAINS) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

std::optional<wlib::url::Url> is_allowed_proxy_url(std::string_view url) {
  auto parsed = wlib::url::parse(trim_white_space(url));
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "https") return std::nullopt;
  if (parsed->host_type() != wlib::url::HostType::Domain) return std::nullopt;
  if (!host_allowed(parsed->host())) return std::nullopt;
  return parsed;
}

}  // namespace velloom
