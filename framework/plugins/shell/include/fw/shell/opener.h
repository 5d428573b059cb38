// The system's default handler for a link: GIO's default application for the
// link's scheme on Linux, the shell's "open" action on Windows. The text is
// handed over as one argument, never through a command interpreter, and the
// call returns once the system has taken it, without waiting for the handler.
//
// Used by the shell-open plugin and by anything else that opens links; it
// needs neither the plugin's pattern nor ICU.
#pragma once

#include <memory>
#include <string>

#include "fw/result.h"

namespace fw::shell {

// Hands `text` to the system's default handler. A text holding a NUL is
// refused (the system would see a shorter, different text); the error text
// begins with "cannot open the link: ".
Status open_with_system(const std::string& text);

// The opener as an object, so that the plugin can be given another one.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& text) = 0;
};
// An opener that calls open_with_system.
std::unique_ptr<Opener> system_opener();

}  // namespace fw::shell
