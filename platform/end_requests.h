#pragma once

// The requests to end the program that come from outside it as signals: a
// session that ends, a user's kill, Ctrl-C.

namespace mirelkin::platform {

// From now on SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// each writes its number as one byte to a pipe and is handled in the
// ordinary way again (so a second one ends the process at once). Gives the
// pipe's read end, to be watched by the event loop and read without
// blocking; -1 where there are no such signals or the pipe could not be
// made. Main thread, once.
int catch_end_requests();

}  // namespace mirelkin::platform
