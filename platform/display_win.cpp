#include "platform/display.h"

namespace mirelkin::platform {

DisplayHold::~DisplayHold() = default;

// A Windows session always has its desktop.
std::expected<DisplayHold, std::string> reach_display() { return DisplayHold(); }

// Windows draws through its own graphics stack, which the platform's
// defaults already pick well.
GlPath display_gl_path(const std::string&) { return GlPath::unknown; }

}  // namespace mirelkin::platform
