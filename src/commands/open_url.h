// open_url: opens a plain web link in the system's handler for it (normally
// the default browser). Refuses anything but "https://" / "http://" links
// and any link holding one of the characters & | % ^ < >.
#pragma once

#include <string>
#include <string_view>

#include "fw/args.h"

namespace velloom {

// The invoke's argument.
struct OpenUrlRequest {
  std::string url;
};

inline constexpr fw::args::Field<OpenUrlRequest> kOpenUrlRequestFields[] = {
    fw::args::field<&OpenUrlRequest::url>("url"),
};

// Whether the link passes the prefix test and the refused-character test.
bool url_may_be_opened(std::string_view url);

// True when the system's URL opener took the link; false when the link was
// refused or the opener failed. Never waits for the browser.
bool open_url(const std::string& url);

}  // namespace velloom
