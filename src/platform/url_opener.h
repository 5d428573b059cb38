// Hands a link to the desktop's default handler for it, as one argument and
// never through a command interpreter; returns without waiting for the
// handler. True when the opener reports that it started.
#pragma once

#include <string>

namespace velloom::platform {

bool open_with_system(const std::string& url);

}  // namespace velloom::platform
