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

// The running copy's side; it holds the guard and listens while it lives.
// Never stop or destroy it from inside the callback.
class SingleInstanceGuard {
 public:
  // Stops listening as stop_listening does, then frees the guard.
  virtual ~SingleInstanceGuard() = default;
  // Stops listening at once: the listener goes (on Linux its socket file is
  // removed, on Windows its message window destroyed) and the callback is
  // called no more, but this waits for a callback that is running to
  // return: the caller must make sure it does (whatever it waits for must
  // not wait for this). The guard itself stays held until destruction (or
  // the process's end), so a later launch meanwhile waits for it and then
  // becomes the running copy. The thread that took the guard;
  // more calls do nothing.
  virtual void stop_listening() = 0;
};

// The guard taken, with nobody listening yet: a later launch meanwhile
// waits for the listener (up to its limit, see claim_single_instance).
// Destroying the claim frees the guard.
class SingleInstanceClaim {
 public:
  virtual ~SingleInstanceClaim() = default;
  // Starts the listener named after the identifier + "-siw" and gives the
  // guard, which keeps what the claim held (the claim is empty afterwards);
  // every later launch's message then reaches `on_second_launch`, as
  // acquire_single_instance says. Errors are texts. The thread that made the
  // claim; once.
  virtual std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> listen(
      std::function<void(SecondLaunch)> on_second_launch) = 0;
};

// What claim_single_instance found.
struct SingleInstanceClaimed {
  // Set when this process is the running copy; null when it was a second
  // launch that handed over (or gave up finding the running copy's listener)
  // and must now end with status 0.
  std::unique_ptr<SingleInstanceClaim> claim;
};

// Takes the guard named `identifier` + "-sim" and gives the claim, without
// listening yet, so that a second launch can hand over before anything else
// of the program is made. When another copy holds the guard, hands `launch`
// over and gives no claim: it looks for the listener every 25 ms, and as
// often tries the guard again, for at most 8 s; found, the message (cut to
// what the running copy reads, see encode_second_launch) has at most 10 s
// to be handled. A guard that becomes free meanwhile (its copy was ending)
// is taken, and this process becomes the running copy.
// Errors are texts; on Linux they include a runtime folder, lock file or
// socket that another user could have laid out (not a real folder of this
// user's with mode 0700, not this user's own file), named by its path and
// left untouched. Main thread.
std::expected<SingleInstanceClaimed, std::string> claim_single_instance(std::string_view identifier,
                                                                        const SecondLaunch& launch);

// What acquire_single_instance found.
struct SingleInstanceOutcome {
  // Set when this process is the running copy; null when it was a second
  // launch that handed over (or gave up finding the running copy's listener)
  // and must now end with status 0.
  std::unique_ptr<SingleInstanceGuard> guard;
};

// claim_single_instance, then at once SingleInstanceClaim::listen: takes the
// guard and listens, or hands `launch` over (no guard then). Every later
// launch's message reaches `on_second_launch`, one at a time in the order
// they arrive: on Windows on the thread that called this, which must run a
// message loop; on Linux on a dispatcher thread of the guard's own, so
// callers carry the launch to where they need it. `on_second_launch`
// returns once the running copy has handled the message; it may block
// meanwhile (the second launch waits at most 10 s), and only when it has
// returned does the second launch get its answer. It must not throw.
// Main thread.
inline std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    std::string_view identifier, const SecondLaunch& launch,
    std::function<void(SecondLaunch)> on_second_launch) {
  auto claimed = claim_single_instance(identifier, launch);
  if (!claimed) return std::unexpected(claimed.error());
  if (!claimed->claim) return SingleInstanceOutcome{};
  auto guard = claimed->claim->listen(std::move(on_second_launch));
  if (!guard) return std::unexpected(guard.error());
  return SingleInstanceOutcome{std::move(*guard)};
}

// This process's launch: the current working folder ("" when it cannot be
// read) and its command line. Any thread.
SecondLaunch current_launch(int argc, char** argv);

}  // namespace mirelkin::platform
