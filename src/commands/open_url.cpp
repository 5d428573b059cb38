#include "commands/open_url.h"

#include "fw/shell/opener.h"

namespace velloom {

bool url_may_be_opened(std::string_view url) {
  // Byte-exact and case-sensitive: "HTTPS://" or " https://" do not pass.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  // Characters a command interpreter would treat specially; a link holding
  // one is never handed on, whatever opener serves.
  return url.find_first_of("&|%^<>") == std::string_view::npos;
}

bool open_url(const std::string& url) {
  if (!url_may_be_opened(url)) return false;
  return fw::shell::open_with_system(url).ok();
}

}  // namespace velloom
