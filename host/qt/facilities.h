#pragma once

// The facilities the builder registered: the single-instance guard with the
// hand-over of later launches, notifications, the opener and start at login.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/app.h"
#include "host/qt/carrier.h"
#include "host/qt/qt_app.h"
#include "platform/autostart.h"
#include "platform/notifications.h"
#include "platform/second_launch.h"
#include "platform/single_instance.h"

namespace mirelkin::host::qt {

class Facilities {
 public:
  // Takes a later launch's message on the main thread.
  using SecondLaunchHandler = std::function<void(platform::SecondLaunch)>;

  explicit Facilities(Carrier& carrier) : carrier_(carrier) {}

  // When the builder registered the single-instance facility first, takes
  // its guard now, before the application object and everything else
  // exist, so that a second launch costs no more than the program's
  // loading: when another copy of the program runs, `launch` is handed over
  // to it and the process ends here with status 0. Gives the claim for
  // start, or null when the facility comes later or not at all; the first
  // error. Main thread, once, before start.
  static Result<std::unique_ptr<platform::SingleInstanceClaim>> claim_first(
      const AppBuilder& builder, const HostConfig& config, const platform::SecondLaunch& launch);

  // Starts the registered facilities in registration order; gives the first
  // error. The single-instance facility listens on `claim` when there is one
  // (see claim_first); otherwise it takes the guard there, and when another
  // copy of the program runs, `launch` is handed over to it and the process
  // ends with status 0. Every later launch's message reaches
  // `on_second_launch`. Main thread, once.
  Status start(const AppBuilder& builder, const HostConfig& config, const platform::SecondLaunch& launch,
               std::unique_ptr<platform::SingleInstanceClaim> claim, SecondLaunchHandler on_second_launch);

  // The first step of the end: a later launch still waiting for the main
  // thread stops waiting, and the single-instance guard stops listening
  // (its socket goes), so that later launches wait for its lock, which this
  // copy keeps to its end, and then start anew. Main thread, before the
  // carrier closes; more calls do nothing.
  void stop_listening();

  // Whether notifications and the opener were registered. Any thread (set
  // once at start).
  bool notifications_registered() const { return notifications_; }
  bool opener_registered() const { return opener_; }

  // Shows a notification when the facility is registered; never waits for
  // the bus. Main thread.
  void notify(const std::string& title, const std::string& body) const;

  // The start-at-login entry, or the error when it was not registered.
  // Main thread (the entry is not shared between threads).
  Result<platform::Autostart*> autostart();

 private:
  // Lets the guard's thread wait for the main thread, bounded, and end the
  // wait early when the application goes away.
  struct HandOverGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
  };

  void hand_over(const std::shared_ptr<HandOverGate>& gate, platform::SecondLaunch second);

  Carrier& carrier_;
  SecondLaunchHandler on_second_launch_;
  std::shared_ptr<HandOverGate> hand_over_ = std::make_shared<HandOverGate>();
  std::unique_ptr<platform::SingleInstanceGuard> guard_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::unique_ptr<platform::Notifier> notifier_;
  bool notifications_ = false;
  bool opener_ = false;
};

}  // namespace mirelkin::host::qt
