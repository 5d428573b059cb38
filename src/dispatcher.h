// The entry of the program's native commands: installed once as the
// framework's command handler (fw::CommandHandler).
#pragma once

#include "command_table.h"
#include "fw/invoke.h"

namespace velloom {

// Handles an invoke whose command is one of the program's commands (exact
// byte match) and returns true: the invoke has been answered, or moved into
// a task that answers it exactly once. Any other name returns false without
// answering, and the framework rejects it with its not-found text.
// Stateless; safe to call from any thread.
bool app_invoke_handler(fw::Invoke& invoke);

namespace detail {
// Runs and answers an invoke of the command `spec` (the handler passes the
// table's entry for the name), reading its arguments by the entry's kinds.
void handle_command(const CommandSpec& spec, fw::Invoke& invoke);
}  // namespace detail

}  // namespace velloom
