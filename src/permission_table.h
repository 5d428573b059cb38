// The permission table: which framework operations the program's windows
// may call. Built once before the event loop starts and never changed.
#pragma once

#include <span>
#include <string_view>

#include "fw/permissions.h"

namespace velloom {

// The framework operations ("module:operation") that the windows "main" and
// "qr-dock" may call, in ascending text order.
std::span<const std::string_view> app_capability_operations();

// The windows that every operation is granted to, in grant order.
std::span<const std::string_view> app_capability_windows();

// Every operation of app_capability_operations() with one local grant for
// the two windows; nothing denied, no scopes, and the program's own native
// commands left out of the table (they are not checked for its own page).
fw::PermissionTable app_capability();

}  // namespace velloom
