// Desktop notifications on Linux: the session bus's notification service,
// spoken to over a private libdbus connection that belongs to one worker
// thread. Callers only queue; every wait on the bus happens on the worker and
// is bounded, so neither a caller nor the destructor is held for long.

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/text/utf8.h"
#include "platform/notifications.h"

namespace mirelkin::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_object = "/org/freedesktop/Notifications";
constexpr const char* k_interface = "org.freedesktop.Notifications";

// Every call the worker waits for (the bus's Hello, GetCapabilities).
constexpr int k_call_timeout_ms = 2'000;
// Writing one notification out.
constexpr auto k_flush_timeout = std::chrono::milliseconds(1'000);
// No bus: the next try waits at least this long.
constexpr auto k_reconnect_interval = std::chrono::seconds(1);
// A service that let GetCapabilities time out is not asked again this soon,
// so that a slow service does not cost every notification the full timeout.
constexpr auto k_slow_service_pause = std::chrono::seconds(30);
// Notifications waiting for the worker; beyond this the oldest go.
constexpr std::size_t k_max_pending = 100;
// Reading what the bus sent (replies to Notify, the bus's own signals).
constexpr int k_max_drain_turns = 64;

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    // A private connection must be closed before its last reference goes.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

class Error {
 public:
  Error() { dbus_error_init(&error_); }
  ~Error() { dbus_error_free(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &error_; }
  bool is(const char* name) const { return dbus_error_has_name(&error_, name); }

 private:
  DBusError error_;
};

// Text as libdbus takes it: well-formed UTF-8 (it aborts the process on
// anything else) with no NUL (a D-Bus string ends there).
std::string bus_text(std::string_view text) {
  const std::string valid = text::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (c == '\0') {
      out += k_replacement;
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

bool append_string(DBusMessageIter* iter, const std::string& value) {
  const char* text = value.c_str();
  return dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &text);
}

// Where the session bus was, as the environment told when the notifier was
// made (read once, on the caller's thread: the worker never reads the
// environment itself).
struct BusLocation {
  std::optional<std::string> address;      // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR

  static BusLocation from_environment() {
    BusLocation location;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
      location.address = address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
      location.runtime_dir = runtime;
    }
    return location;
  }
};

struct Pending {
  std::string title;
  std::string body;
};

class LinuxNotifier final : public Notifier {
 public:
  LinuxNotifier(std::string app_name, std::string desktop_entry, BusLocation location)
      : app_name_(bus_text(app_name)),
        desktop_entry_(bus_text(desktop_entry)),
        location_(std::move(location)),
        worker_([this] { run(); }) {}

  ~LinuxNotifier() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      pending_.clear();
    }
    wake_.notify_all();
    worker_.join();
  }

  LinuxNotifier(const LinuxNotifier&) = delete;
  LinuxNotifier& operator=(const LinuxNotifier&) = delete;

  void show(std::string title, std::string body) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (pending_.size() >= k_max_pending) pending_.pop_front();
      pending_.push_back(Pending{std::move(title), std::move(body)});
    }
    wake_.notify_one();
  }

 private:
  enum class Markup { unknown, yes, no };

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void run() {
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) break;
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      deliver(next);
    }
    connection_.reset();
  }

  void deliver(const Pending& notification) {
    if (!ensure_connected() || stopping()) return;
    const bool markup = body_markup();
    if (stopping()) return;
    send_notify(notification, markup);
  }

  // Worker only. Whether a connection is up, making one when there is none
  // and the last try is long enough ago.
  bool ensure_connected() {
    if (connection_) {
      drain();
      if (dbus_connection_get_is_connected(connection_.get())) return true;
      connection_.reset();
    }
    const auto now = Clock::now();
    if (last_attempt_ && now - *last_attempt_ < k_reconnect_interval) return false;
    const std::optional<std::string> address = next_address();
    if (!address) return false;
    last_attempt_ = now;
    connection_ = connect(*address);
    markup_ = Markup::unknown;
    ask_again_after_.reset();
    return connection_ != nullptr;
  }

  // The address to try now: the one in the environment, else the user bus
  // when its socket is there, else X11 autolaunch — once per notifier only,
  // since each try starts a helper program.
  std::optional<std::string> next_address() {
    if (location_.address) return location_.address;
    if (location_.runtime_dir) {
      const std::string path = *location_.runtime_dir + "/bus";
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
        std::unique_ptr<char, decltype(&dbus_free)> escaped(dbus_address_escape_value(path.c_str()),
                                                            &dbus_free);
        if (escaped) return "unix:path=" + std::string(escaped.get());
      }
    }
    if (autolaunch_tried_) return std::nullopt;
    autolaunch_tried_ = true;
    return std::string("autolaunch:");
  }

  static Connection connect(const std::string& address) {
    Error error;
    Connection connection(dbus_connection_open_private(address.c_str(), error.get()));
    if (!connection) return nullptr;
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // Hello by hand rather than dbus_bus_register(), which waits as long as
    // the library's default timeout (25 s) for a bus that does not answer.
    Message hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "Hello"));
    if (!hello) return nullptr;
    Message reply(dbus_connection_send_with_reply_and_block(connection.get(), hello.get(), k_call_timeout_ms,
                                                            error.get()));
    if (!reply) return nullptr;
    const char* unique_name = nullptr;
    if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_STRING, &unique_name, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(connection.get(), unique_name)) {
      return nullptr;
    }
    return connection;
  }

  // Reads and drops what the bus sent since the last notification (replies
  // to Notify, errors for a missing service, the bus's signals), and notices
  // a bus that went away.
  void drain() {
    DBusConnection* connection = connection_.get();
    for (int turn = 0; turn < k_max_drain_turns; ++turn) {
      const bool connected = dbus_connection_read_write(connection, 0);
      bool any = false;
      while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        dbus_message_unref(message);
        any = true;
      }
      if (!connected || !any) return;
    }
  }

  // Whether the service reads bodies as markup. Asked once per connection;
  // a failed question counts as "no" and is asked again before a later
  // notification — at once after an error answer (often: no service yet),
  // only after a pause when the service let the question time out.
  bool body_markup() {
    if (markup_ != Markup::unknown) return markup_ == Markup::yes;
    if (ask_again_after_ && Clock::now() < *ask_again_after_) return false;
    Message call(dbus_message_new_method_call(k_service, k_object, k_interface, "GetCapabilities"));
    if (!call) return false;
    Error error;
    Message reply(dbus_connection_send_with_reply_and_block(connection_.get(), call.get(), k_call_timeout_ms,
                                                            error.get()));
    if (!reply) {
      if (error.is(DBUS_ERROR_NO_REPLY) || error.is(DBUS_ERROR_TIMEOUT) || error.is(DBUS_ERROR_TIMED_OUT)) {
        ask_again_after_ = Clock::now() + k_slow_service_pause;
      }
      return false;
    }
    bool found = false;
    DBusMessageIter args;
    if (dbus_message_iter_init(reply.get(), &args) &&
        dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY &&
        dbus_message_iter_get_element_type(&args) == DBUS_TYPE_STRING) {
      DBusMessageIter item;
      dbus_message_iter_recurse(&args, &item);
      while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&item, &name);
        if (name && std::string_view(name) == "body-markup") found = true;
        dbus_message_iter_next(&item);
      }
    }
    markup_ = found ? Markup::yes : Markup::no;
    return found;
  }

  void send_notify(const Pending& notification, bool markup) {
    const std::string summary = bus_text(notification.title);
    std::string body = bus_text(notification.body);
    if (markup) body = escape_markup(body);
    // Belt and braces: libdbus would abort on text it does not take.
    for (const std::string* text :
         std::initializer_list<const std::string*>{&app_name_, &desktop_entry_, &summary, &body}) {
      if (!dbus_validate_utf8(text->c_str(), nullptr)) return;
    }

    Message call(dbus_message_new_method_call(k_service, k_object, k_interface, "Notify"));
    if (!call) return;
    DBusMessageIter args;
    dbus_message_iter_init_append(call.get(), &args);
    const dbus_uint32_t replaces_id = 0;
    const dbus_int32_t expire_timeout = -1;
    bool ok = append_string(&args, app_name_) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces_id) &&
              append_string(&args, std::string()) && append_string(&args, summary) &&
              append_string(&args, body);
    DBusMessageIter actions;
    ok = ok &&
         dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions) &&
         dbus_message_iter_close_container(&args, &actions);
    DBusMessageIter hints;
    ok = ok && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints);
    if (ok && !desktop_entry_.empty()) {
      DBusMessageIter entry;
      DBusMessageIter value;
      ok = dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           append_string(&entry, "desktop-entry") &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &value) &&
           append_string(&value, desktop_entry_) && dbus_message_iter_close_container(&entry, &value) &&
           dbus_message_iter_close_container(&hints, &entry);
    }
    ok = ok && dbus_message_iter_close_container(&args, &hints) &&
         dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout);
    // Only running out of memory fails here; the notification is dropped.
    if (!ok) return;

    // The reply (the service's id for the notification) is not needed: it
    // is read and dropped with whatever else the bus sends.
    if (!dbus_connection_send(connection_.get(), call.get(), nullptr)) return;
    flush();
  }

  // Writes out what is queued on the connection, for a bounded time; a bus
  // that takes nothing in that long is let go (and tried again later).
  void flush() {
    DBusConnection* connection = connection_.get();
    const auto deadline = Clock::now() + k_flush_timeout;
    while (dbus_connection_get_is_connected(connection) && dbus_connection_has_messages_to_send(connection)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        connection_.reset();
        return;
      }
      dbus_connection_read_write(connection, static_cast<int>(left));
    }
  }

  // Fixed at construction.
  const std::string app_name_;
  const std::string desktop_entry_;
  const BusLocation location_;

  // Shared between callers and the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> pending_;
  bool stopping_ = false;

  // The worker's own.
  Connection connection_;
  std::optional<Clock::time_point> last_attempt_;
  bool autolaunch_tried_ = false;
  Markup markup_ = Markup::unknown;
  std::optional<Clock::time_point> ask_again_after_;

  // Last, so that everything above exists before the worker starts.
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string desktop_entry) {
  // The worker's connection is its own, but libdbus keeps process-wide state.
  dbus_threads_init_default();
  return std::make_unique<LinuxNotifier>(std::move(app_name), std::move(desktop_entry),
                                         BusLocation::from_environment());
}

}  // namespace mirelkin::platform
