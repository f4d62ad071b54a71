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

  // Starts the registered facilities in registration order; gives the first
  // error. When another copy of the program runs, `launch` is handed over to
  // it and the process ends here with status 0; otherwise every later
  // launch's message reaches `on_second_launch`. Main thread, once.
  Status start(const AppBuilder& builder, const HostConfig& config, const platform::SecondLaunch& launch,
               SecondLaunchHandler on_second_launch);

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
