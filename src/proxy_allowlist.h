// The hosts that proxy_fetch may contact, and the test that a URL passes.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "wlib/url/url.h"

namespace velloom {

// Hosts allowed by exact match (lower-case ASCII, no trailing dot).
extern const std::array<std::string_view, 1> PROXY_ALLOWED_HOSTS;
// Domains allowed with every name under them (lower-case ASCII, no trailing dot).
extern const std::array<std::string_view, 1> PROXY_ALLOWED_DOMAINS;

// The parsed URL when the text, trimmed of white space, is an https URL whose
// host is a domain name on the lists; nullopt otherwise. The request must go
// to the returned URL, never to the text again. Port and user information
// take no part in the test.
std::optional<wlib::url::Url> is_allowed_proxy_url(std::string_view url);

}  // namespace velloom
