// Parses arbitrary bytes as a URL, alone and against a base. Whatever
// parses must serialize to a text that parses back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wlib/url/url.h"

namespace {

void check_roundtrip(const wlib::url::Url& url) {
  const std::string href = url.href();
  const auto again = wlib::url::parse(href);
  if (!again || again->href() != href || again->host_type() != url.host_type() ||
      again->pathname() != url.pathname() || again->origin() != url.origin()) {
    std::abort();
  }
  // Every getter must work on every parsed URL.
  (void)url.search();
  (void)url.hash();
  (void)url.host_with_port();
  (void)url.protocol();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = wlib::url::parse(input)) check_roundtrip(*url);

  static const std::optional<wlib::url::Url> bases[] = {
      wlib::url::parse("http://user:pass@example.org:81/a/b/c?q#f"),
      wlib::url::parse("file:///C:/dir/file"),
      wlib::url::parse("sc://host/a/b"),
      wlib::url::parse("sc:opaque?q"),
  };
  const std::size_t which = size == 0 ? 0 : data[0] % 4;
  if (const auto url = wlib::url::parse(input, &*bases[which])) check_roundtrip(*url);

  if (const auto ascii = wlib::url::domain_to_ascii(input)) {
    if (ascii->empty()) std::abort();
  }
  return 0;
}
