#pragma once

// Opening an address or a file with the system's default handler.

#include <expected>
#include <string>
#include <string_view>

namespace mirelkin::platform {

// Hands `target` (an absolute URL, or a file path) to the default handler,
// naming no program, never through a shell. The handler gets the
// environment the process was started with, not what the program set for
// itself since. Returns once the handler was started. Any thread.
std::expected<void, std::string> open_with_default_app(std::string_view target);

}  // namespace mirelkin::platform
