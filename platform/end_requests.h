#pragma once

// The requests to end the program that come from outside it as signals: a
// session that ends, a user's kill, Ctrl-C.

namespace mirelkin::platform {

// From now on SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// each one, the first and every later one, writes its number as one byte to
// a pipe, so that the program ends in its own way (its end is bounded by
// its own time limit) and a second Ctrl-C does not cut that end short. As
// a last resort for a main thread that never gets to read the pipe, the
// process ends by SIGALRM 15 s after the first request. Gives the pipe's
// read end, to be watched by the event loop and read without blocking; -1
// where there are no such signals or the pipe could not be made. Main
// thread, once.
int catch_end_requests();

// Ends the process by the signal `number` with its default action, as if it
// had never been caught, so that a parent sees the death by that signal;
// should the process outlive it, it ends with status 128 + `number`. Any
// thread.
[[noreturn]] void end_by_signal(int number);

}  // namespace mirelkin::platform
