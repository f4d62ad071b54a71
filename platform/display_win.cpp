#include "platform/display.h"

namespace mirelkin::platform {

// Windows draws through its own graphics stack, which the platform's
// defaults already pick well.
GlPath display_gl_path(const std::string&) { return GlPath::unknown; }

}  // namespace mirelkin::platform
