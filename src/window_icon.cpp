/*
 * Serves the default window icon from a compiled-in 16 x 16 RGBA table whose size is checked at
 * build time.
 */
#include "window_icon.h"

#include <cstdint>

namespace velloom {
namespace {

constexpr std::uint8_t kIcon16[] = {
#include "window_icon_data.inc"
};
static_assert(sizeof(kIcon16) == 16 * 16 * 4, "the window icon is 16 x 16 RGBA");

}  // namespace

fw::IconRgba default_window_icon() {
  return fw::IconRgba{kIcon16, 16, 16};
}

}  // namespace velloom
