#pragma once

// The program's entry.

namespace mirelkin::shell {

// The whole program: builds the context and the application and runs the
// event loop. Never returns: the process ends with the exit request's code,
// or with the failure status after a start-up failure. Main thread.
[[noreturn]] void program_entry(int argc, char** argv);

}  // namespace mirelkin::shell
