#include "platform/display.h"

namespace mirelkin::platform {

// A Windows session always has its desktop.
std::optional<std::string> display_unreachable() { return std::nullopt; }

// Windows draws through its own graphics stack, which the platform's
// defaults already pick well.
GlPath display_gl_path(const std::string&) { return GlPath::unknown; }

}  // namespace mirelkin::platform
