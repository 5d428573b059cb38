// The program's entry and the assembly of the application.
#pragma once

namespace velloom {

// Puts the application together and hands the main thread to the event
// loop; does not return once the loop has started.
[[noreturn]] void run();

// The program's main function: calls run and nothing else.
int program_entry();

}  // namespace velloom
