// Whatever the text, an allowed URL is https with an allow-listed domain
// host, and the URL that would be requested passes the test again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy_allowlist.h"

namespace {

bool host_on_lists(const std::string& host) {
  for (std::string_view h : velloom::PROXY_ALLOWED_HOSTS) {
    if (host == h) return true;
  }
  for (std::string_view d : velloom::PROXY_ALLOWED_DOMAINS) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(std::string(".") + std::string(d))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = velloom::is_allowed_proxy_url(text);
  if (!url) return 0;
  if (url->scheme() != "https") std::abort();
  if (url->host_type() != wlib::url::HostType::Domain) std::abort();
  if (!host_on_lists(url->host())) std::abort();
  auto again = velloom::is_allowed_proxy_url(url->href());
  if (!again || again->href() != url->href() || again->host() != url->host()) std::abort();
  return 0;
}
