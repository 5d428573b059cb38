// Builds the application context that the framework starts from.
#pragma once

#include "fw/context.h"
#include "page_files.h"

namespace velloom {

// The configuration, the package information, the default window icon, the
// permission gate, the page files with their server and the three
// page-API scripts. No input besides the page files; no side effect.
fw::AppContext build_app_context(EmbeddedAssets embedded_assets);

}  // namespace velloom
