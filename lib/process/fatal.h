#pragma once

#include <string_view>

namespace mirelkin::process {

// The one non-zero exit status of every start-up failure and of every failure
// that the program does not handle.
inline constexpr int k_failure_status = 101;

// Writes `message` and a line break to the error stream and ends the whole
// process at once with k_failure_status. No destructors, no atexit handlers,
// no other thread goes on. Any thread.
[[noreturn]] void fail_process(std::string_view message) noexcept;

// Makes every unhandled failure end the process through fail_process: an
// exception that escapes any thread (its what() text), std::terminate, and
// exhausted memory ("memory allocation of N bytes failed"). Call once, first
// thing in main; the memory part is always active once this file is linked.
void install_failure_handlers() noexcept;

}  // namespace mirelkin::process
