#pragma once

// Desktop notifications: a title and a body handed to the system's
// notification service, which shows them in its own way.

#include <memory>
#include <string>

namespace mirelkin::platform {

class Notifier {
 public:
  // Tells the notifier's worker thread to stop and joins it. Notifications
  // not yet handed over are dropped; a bus call the worker is in the middle
  // of is bounded by a short timeout (about two seconds), so this never hangs
  // (the one exception: a first X11 autolaunch, which waits for its helper).
  // Must not be called from inside the notifier (it has no callbacks).
  virtual ~Notifier() = default;

  // Queues one notification and returns at once: it never waits for the bus
  // or the service. `title` is shown as plain text; `body` as plain text too,
  // escaped as needed when the service reads bodies as markup. Both are UTF-8;
  // ill-formed sequences (and NUL bytes) become U+FFFD. With no session bus
  // or no service the notification is dropped quietly. Any thread, also
  // several at once.
  virtual void show(std::string title, std::string body) = 0;
};

// A notifier that names itself `app_name` (the product name, shown by the
// service) and points the service at the desktop entry `desktop_entry` (the
// program's identifier; no hint when empty). Both are UTF-8. The session bus
// is found from the environment as it is now (DBUS_SESSION_BUS_ADDRESS, else
// the user bus in XDG_RUNTIME_DIR, else X11 autolaunch); nothing is connected
// until the first show(). Any thread; the notifier starts a worker thread of
// its own that owns its private bus connection.
std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string desktop_entry);

}  // namespace mirelkin::platform
