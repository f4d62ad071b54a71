#include <cstdlib>

#include "platform/end_requests.h"

namespace mirelkin::platform {

// A session's end reaches a windowed program as window messages, which the
// event loop turns into its own quit.
int catch_end_requests() { return -1; }

void end_by_signal(int number) { std::_Exit(128 + number); }

}  // namespace mirelkin::platform
