// The compiled-in application configuration and the package information.
#pragma once

#include "fw/config.h"

namespace velloom {

inline constexpr const char* kProductName = "墨屿鹿";
inline constexpr const char* kVersion = "1.2.3";
inline constexpr const char* kIdentifier = "com.velloom.client";

// The configuration: identity, the window "main", the page security and the
// plugin settings.
fw::AppConfig app_config();
// The package information beside it.
fw::PackageInfo package_info();

// The release policy, delivered with every page.
fw::CspPolicy release_csp();

// Build settings: the update manifest URL and the minisign public key (the
// empty text when the build was given none).
const char* updater_endpoint_setting();
const char* updater_pubkey_setting();

}  // namespace velloom
