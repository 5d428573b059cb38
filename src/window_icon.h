// The default icon of the program's windows.
#pragma once

#include "fw/config.h"

namespace velloom {

// The 16 x 16 application icon: RGBA, 8 bits a channel, not premultiplied,
// top row first (1,024 bytes). The pixels stay where they lie in the program.
fw::IconRgba default_window_icon();

}  // namespace velloom
