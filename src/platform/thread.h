// Runs a function on a new thread with a given stack size and name, and
// waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "fw/result.h"

namespace velloom::platform {

// Fails with the system's error text when the thread cannot be created.
fw::Status run_on_thread(std::size_t stack_size, const char* name, std::function<void()> fn);

}  // namespace velloom::platform
