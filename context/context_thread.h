#pragma once

// The start-up road of the application context: building it on a thread of
// its own with a large stack while the main thread waits.

#include <cstddef>
#include <functional>

#include "context/app_context.h"
#include "context/embedded_files.h"

namespace mirelkin::context {

// The context thread's stack: 8 MiB.
inline constexpr std::size_t k_context_thread_stack_size = std::size_t{8} * 1024 * 1024;

// Takes the embedded-file table prepared at start; builds the application
// context on a new thread with an 8 MiB stack, joins that thread and gives
// the finished context. When the thread cannot be started the process ends
// through fail_process with "unable to create thread with 8MiB stack: " and
// the system's error; a failure inside the thread ends the process from that
// thread, so this never returns without a context. Main thread, at start.
AppContext build_on_context_thread(EmbeddedFileTable embedded_files);

// Runs `body` on a new thread with a k_context_thread_stack_size stack and
// waits for it to end, with the same failure rules as above. Any thread.
void run_on_context_thread(std::function<void()> body);

}  // namespace mirelkin::context
