#pragma once

// One running copy per user: the guard, and the road by which a second
// launch hands over to the running copy.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/second_launch.h"

namespace mirelkin::platform {

// The running copy's side; it listens while it lives.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

// What acquire_single_instance found.
struct SingleInstanceOutcome {
  // Set when this process is the running copy; null when it was a second
  // launch that handed over (or gave up finding the running copy's listener)
  // and must now end with status 0.
  std::unique_ptr<SingleInstanceGuard> guard;
};

// Takes the guard named `identifier` + "-sim". When it was free, starts the
// listener named after `identifier` + "-siw" and returns the guard; every
// later launch's message then reaches `on_second_launch` (on Windows on the
// thread that called this, which must run a message loop; on Linux on a
// listener thread of the guard's own: callers carry it to where they need it).
// When another copy holds the guard, hands `launch` over (40 tries 25 ms
// apart to find the listener, then at most 10 s for the answer) and returns
// an outcome without guard. Errors are texts. Main thread.
std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    std::string_view identifier, const SecondLaunch& launch,
    std::function<void(SecondLaunch)> on_second_launch);

// This process's launch: the current working folder ("" when it cannot be
// read) and its command line. Any thread.
SecondLaunch current_launch(int argc, char** argv);

}  // namespace mirelkin::platform
