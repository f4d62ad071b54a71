/*
 * Runs the Linux notifier from make_notifier against a private dbus-daemon and a fake
 * org.freedesktop.Notifications service. NotifierTest points DBUS_SESSION_BUS_ADDRESS at the
 * fixture's socket before any bus exists. start_bus launches a BusDaemon, then a FakeService that
 * pumps messages on its own thread, answers GetCapabilities as set by answer() and records each
 * Notify as a Received. The tests check body escaping chosen by the body-markup capability and
 * UTF-8 mending. They also check that capabilities are asked once per connection, reconnection to
 * a restarted bus, bounded destruction, and silence on stderr when no bus can be reached.
 */
#include "platform/notifications.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/platform/temp_env.h"

// Handed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace mirelkin::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;

// Upper limit for every wait in this file, so a hang shows up as a failure instead of blocking the
// run.
constexpr auto k_bound = 10s;
const std::string k_app = "Mirelkin";
const std::string k_entry = "com.mirelkin.desktop";

std::string bus_address(const std::filesystem::path& socket) { return "unix:path=" + socket.string(); }

// A bus daemon of the test's own: a child process listening on `socket`
// only, with no service files (nothing is started on demand), stopped by its
// PID.
class BusDaemon {
 public:
  // The config makes the daemon listen only at socket with EXTERNAL authentication, and allows any
  // send and any name ownership so that the fake service can take the Notifications name.
  BusDaemon(const std::filesystem::path& folder, const std::filesystem::path& socket) {
    const auto config = folder / "bus.conf";
    testing::write_text(config,
                        "<busconfig>\n"
                        "  <type>session</type>\n"
                        "  <listen>" +
                            bus_address(socket) +
                            "</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n");
    // O_CLOEXEC keeps the read end out of the child. The dup2 action gives the child its fd 1
    // without close-on-exec, so only the write end survives the exec, as stdout.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The daemon's own messages go to its folder, not into the test's stderr.
    const std::string log = (folder / "bus.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string program = "dbus-daemon";
    std::string config_arg = "--config-file=" + config.string();
    std::string nofork = "--nofork";
    std::string print = "--print-address=1";
    // posix_spawnp takes char* arguments, so they are built from writable strings.
    char* argv[] = {program.data(), config_arg.data(), nofork.data(), print.data(), nullptr};
    const int error = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // On spawn failure the pid is reset to -1 so stop() does nothing, and the address stays empty.
    if (error != 0) {
      pid_ = -1;
      ::close(out[0]);
      ADD_FAILURE() << "cannot start dbus-daemon";
      return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + k_bound;
    // poll waits at most 100 ms at a time so the deadline keeps being checked. A read of zero or
    // less means the daemon closed stdout or the read failed.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(out[0], chunk, sizeof chunk);
      if (got <= 0) break;
      line.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) ADD_FAILURE() << "dbus-daemon printed no address";
    // Text up to the first newline. If none came, substr takes the whole partial text.
    address_ = line.substr(0, line.find('\n'));
  }
  ~BusDaemon() { stop(); }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;

  const std::string& address() const { return address_; }

  // Sends SIGTERM and checks for exit up to 100 times, 50 ms apart (about 5 s), then sends SIGKILL
  // and waits blocking. Reaping leaves no zombie, and pid -1 makes later calls no-ops.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int turn = 0; turn < 100 && !reaped; ++turn) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(50ms);
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// What reached the fake service in one Notify call.
struct Received {
  std::string signature;
  std::string app_name;
  // 99 is neither of the values the tests expect here (0 and -1), so a field that read_notify
  // never filled cannot pass.
  std::uint32_t replaces_id = 99;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Non-string values are kept as their type signature in angle brackets.
  std::map<std::string, std::string> hints;  // string values; others as "<signature>"
  std::int32_t expire_timeout = 99;
};

// How the fake service answers GetCapabilities.
enum class Answer { list, error, silence };

// A notification service on the test's bus, run on a thread of its own:
// owns org.freedesktop.Notifications, answers GetCapabilities as told and
// keeps what Notify brought.
class FakeService {
 public:
  explicit FakeService(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other users of the same address in this process, and
    // libdbus requires it to be closed before its last unref, as the destructor does.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (!connection_ || !dbus_bus_register(connection_, &error)) {
      ADD_FAILURE() << "fake service cannot join the bus: " << (error.message ? error.message : "");
      dbus_error_free(&error);
      return;
    }
    // Without this, libdbus would end the whole process when stop_bus takes the daemon away.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    const int owned = dbus_bus_request_name(connection_, "org.freedesktop.Notifications",
                                            DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) ADD_FAILURE() << "fake service does not own its name";
    dbus_error_free(&error);
    // Started last, once connection_ is ready, since run() reads it from the new thread.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeService() {
    // run() sees the flag within its 50 ms read timeout. The thread is joined before the
    // connection it uses is closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Takes effect for the next GetCapabilities call, so it is set before the notifier asks.
  void answer(Answer how, std::vector<std::string> capabilities = {}) {
    std::lock_guard lock(mutex_);
    answer_ = how;
    capabilities_ = std::move(capabilities);
  }
  int capability_questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  // Waits (bounded) until `count` notifications have come; gives all so far.
  std::vector<Received> wait_for(std::size_t count, std::chrono::milliseconds bound = k_bound) {
    std::unique_lock lock(mutex_);
    // Returns a copy of everything so far even when fewer than count arrived, so the caller checks
    // the size.
    changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
    return received_;
  }
  // Waits (bounded) until GetCapabilities has been asked at least once.
  bool wait_for_question() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, k_bound, [&] { return questions_ > 0; });
  }

 private:
  void run() {
    // Ends when the test is done with the service or the bus goes away.
    while (!stop_) {
      // read_write returns false once the connection is lost, which ends the loop.
      if (!dbus_connection_read_write(connection_, 50)) break;
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        handle(message);
        dbus_message_unref(message);
      }
    }
  }

  void handle(DBusMessage* message) {
    const char* interface = "org.freedesktop.Notifications";
    if (dbus_message_is_method_call(message, interface, "GetCapabilities")) {
      // The question is counted and the answer copied under the lock, and the reply is built after
      // unlocking. With silence no reply is sent, so the notifier's call can only time out.
      std::unique_lock lock(mutex_);
      ++questions_;
      const Answer how = answer_;
      const std::vector<std::string> capabilities = capabilities_;
      changed_.notify_all();
      lock.unlock();
      if (how == Answer::silence) return;
      DBusMessage* reply = nullptr;
      if (how == Answer::error) {
        reply = dbus_message_new_error(message, DBUS_ERROR_FAILED, "not now");
      } else {
        reply = dbus_message_new_method_return(message);
        DBusMessageIter args;
        DBusMessageIter list;
        dbus_message_iter_init_append(reply, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list);
        for (const auto& name : capabilities) {
          const char* text = name.c_str();
          dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&args, &list);
      }
      dbus_connection_send(connection_, reply, nullptr);
      dbus_message_unref(reply);
      return;
    }
    if (dbus_message_is_method_call(message, interface, "Notify")) {
      Received got = read_notify(message);
      DBusMessage* reply = dbus_message_new_method_return(message);
      // next_id_ is touched only on the service thread, so it needs no lock. Ids start at 1.
      const dbus_uint32_t id = ++next_id_;
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
      dbus_connection_send(connection_, reply, nullptr);
      dbus_message_unref(reply);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
      changed_.notify_all();
    }
  }

  // Reads the string at the iterator and steps past it; text starts as "" in case nothing is read.
  static std::string next_string(DBusMessageIter* iter) {
    const char* text = "";
    dbus_message_iter_get_basic(iter, &text);
    dbus_message_iter_next(iter);
    return text;
  }

  static Received read_notify(DBusMessage* message) {
    Received got;
    got.signature = dbus_message_get_signature(message);
    // Only the exact Notify signature is parsed. Any other signature leaves the sentinels and
    // empty fields, so the signature check fails plainly.
    if (got.signature != "susssasa{sv}i") return got;
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    got.app_name = next_string(&args);
    dbus_message_iter_get_basic(&args, &got.replaces_id);
    dbus_message_iter_next(&args);
    got.icon = next_string(&args);
    got.summary = next_string(&args);
    got.body = next_string(&args);
    DBusMessageIter item;
    // Steps into the actions array and reads strings until its end.
    dbus_message_iter_recurse(&args, &item);
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING)
      got.actions.push_back(next_string(&item));
    dbus_message_iter_next(&args);
    dbus_message_iter_recurse(&args, &item);
    // Each dictionary entry is a key followed by a variant, whose content is read through the
    // inner iterator.
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry;
      DBusMessageIter value;
      dbus_message_iter_recurse(&item, &entry);
      const std::string key = next_string(&entry);
      dbus_message_iter_recurse(&entry, &value);
      if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) {
        got.hints[key] = next_string(&value);
      } else {
        char* signature = dbus_message_iter_get_signature(&value);
        got.hints[key] = "<"s + signature + ">";
        dbus_free(signature);
      }
      dbus_message_iter_next(&item);
    }
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &got.expire_timeout);
    return got;
  }

  // mutex_ guards answer_, capabilities_, questions_ and received_. next_id_ belongs to the
  // service thread, and stop_ is atomic because the destructor writes it from the test thread.
  DBusConnection* connection_ = nullptr;
  std::atomic<bool> stop_ = false;
  dbus_uint32_t next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_ = Answer::list;
  std::vector<std::string> capabilities_;
  int questions_ = 0;
  std::vector<Received> received_;
  // Declared last, so every member run() touches is initialised before the constructor starts the
  // thread.
  std::thread thread_;
};

// Destroys `notifier` on a thread of its own and tells whether that ended
// within the bound; a destructor that hangs fails the test instead of
// holding it (the stuck thread is left behind).
bool destroyed_within_bound(std::unique_ptr<Notifier> notifier) {
  // The promise is shared with the detached thread, so setting it stays valid even after this
  // function has returned on a timeout.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([notifier = std::move(notifier), done]() mutable {
    notifier.reset();
    done->set_value();
  }).detach();
  return finished.wait_for(k_bound) == std::future_status::ready;
}

// A notifier owned by a test. destroy() ends it (bounded); so does the end of
// the scope when a failed assertion left early.
class Owned {
 public:
  explicit Owned(std::unique_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  ~Owned() {
    // Skipped when destroy() has already moved the notifier out.
    if (notifier_ && !destroyed_within_bound(std::move(notifier_))) ADD_FAILURE() << "destruction hangs";
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Notifier* operator->() const { return notifier_.get(); }
  bool destroy() { return destroyed_within_bound(std::move(notifier_)); }

 private:
  std::unique_ptr<Notifier> notifier_;
};

// The notifier is created when the Owned is built, so the environment must be set up first.
Owned make_owned(std::string app_name, std::string desktop_entry) {
  return Owned(make_notifier(std::move(app_name), std::move(desktop_entry)));
}

// Sends what this process writes to stderr into a file for a scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
    // Flushed first so output buffered earlier still goes to the real stderr. fd 2 is saved with
    // dup for restore.
    std::fflush(stderr);
    saved_ = ::dup(2);
    // Opened with O_CLOEXEC, but the copy dup2 puts on fd 2 does not carry the flag.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string text() {
    // Restoring first flushes and ends the capture, so the file holds exactly what was written
    // during the scope.
    restore();
    return testing::read_text(file_);
  }

 private:
  void restore() {
    // saved_ of -1 marks it restored, so the destructor after text() does nothing.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// A test's own bus with the fake service on it, and the environment pointing
// there.
class NotifierTest : public ::testing::Test {
 protected:
  std::filesystem::path socket() const { return dir_.path() / "bus"; }
  void start_bus() {
    // The old service goes first, and the new daemon uses the same socket path, so the address in
    // the environment stays valid.
    service_.reset();
    bus_ = std::make_unique<BusDaemon>(dir_.path(), socket());
    service_ = std::make_unique<FakeService>(bus_->address());
  }
  void stop_bus() {
    // The service is connected through the daemon, so it is dropped before the daemon stops.
    service_.reset();
    bus_.reset();
  }

  TempDir dir_{"-notify"};
  // dir_ is declared first because this initialiser reads it. The variable is set before any bus
  // exists, so a notifier made before start_bus finds nothing.
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_address(dir_.path() / "bus")};
  std::unique_ptr<BusDaemon> bus_;
  std::unique_ptr<FakeService> service_;
};

// The fields every Notify must carry: replaces id 0, no icon, no actions, timeout -1, and a
// desktop-entry hint only when an entry name was given.
void expect_sent_as_today(const Received& got, const std::string& app, const std::string& entry) {
  EXPECT_EQ(got.signature, "susssasa{sv}i");
  EXPECT_EQ(got.app_name, app);
  EXPECT_EQ(got.replaces_id, 0u);
  EXPECT_EQ(got.icon, "");
  EXPECT_TRUE(got.actions.empty());
  if (entry.empty()) {
    EXPECT_TRUE(got.hints.empty());
  } else {
    EXPECT_EQ(got.hints, (std::map<std::string, std::string>{{"desktop-entry", entry}}));
  }
  EXPECT_EQ(got.expire_timeout, -1);
}

// Of the two lists, only the first names body-markup.
const std::vector<std::string> k_markup_service = {"actions", "body", "body-markup", "persistence"};
const std::vector<std::string> k_plain_service = {"actions", "body", "persistence"};

// Defaults let each row name only the fields it changes.
struct DeliveryRow {
  std::string name;
  Answer answer = Answer::list;
  std::vector<std::string> capabilities;
  std::string title;
  std::string body;
  std::string want_title;
  std::string want_body;
  std::string app = k_app;
  std::string entry = k_entry;
  std::string want_app = k_app;
  std::string want_entry = k_entry;
};

// Lets gtest print a row by its name rather than its bytes.
void PrintTo(const DeliveryRow& row, std::ostream* out) { *out << row.name; }

class NotifierDelivery : public NotifierTest, public ::testing::WithParamInterface<DeliveryRow> {};

TEST_P(NotifierDelivery, ArrivesWithTheBodyTheServiceReads) {
  const DeliveryRow& row = GetParam();
  start_bus();
  service_->answer(row.answer, row.capabilities);
  auto notifier = make_owned(row.app, row.entry);
  notifier->show(row.title, row.body);
  const auto got = service_->wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, row.want_title);
  EXPECT_EQ(got[0].body, row.want_body);
  expect_sent_as_today(got[0], row.want_app, row.want_entry);
  // One notification costs exactly one capabilities question.
  EXPECT_EQ(service_->capability_questions(), 1);
  EXPECT_TRUE(notifier.destroy());
}

// The bodies are s literals so the embedded NUL and the text after it stay in the string. In the
// mended forms each invalid byte and the NUL becomes U+FFFD, as the expected strings show. For a
// markup service the escaping comes after the mending.
const std::string k_bad_title = "bad \xff title \xc3";
const std::string k_bad_body = "<\xed\xa0\x80>&\0end"s;
const std::string k_mended_title = "bad \uFFFD title \uFFFD";
const std::string k_mended_body = "<\uFFFD\uFFFD\uFFFD>&\uFFFDend";

INSTANTIATE_TEST_SUITE_P(Rows, NotifierDelivery,
                         ::testing::ValuesIn(std::vector<DeliveryRow>{
                             {.name = "MarkupServiceGetsEscapedBodyAndPlainTitle",
                              .capabilities = k_markup_service,
                              .title = "Saved <b>1</b> & more",
                              .body = "<b>a</b> & c",
                              .want_title = "Saved <b>1</b> & more",
                              .want_body = "&lt;b&gt;a&lt;/b&gt; &amp; c"},
                             {.name = "PlainServiceGetsBodyAsSent",
                              .capabilities = k_plain_service,
                              .title = "Saved <b>1</b> & more",
                              .body = "<b>a</b> & c",
                              .want_title = "Saved <b>1</b> & more",
                              .want_body = "<b>a</b> & c"},
                             {.name = "ServiceWithNoCapabilitiesGetsBodyAsSent",
                              .capabilities = {},
                              .title = "t",
                              .body = "1 < 2 & 3 > 2",
                              .want_title = "t",
                              .want_body = "1 < 2 & 3 > 2"},
                             {.name = "OnlyTheExactCapabilityNameCounts",
                              .capabilities = {"body-markups", "x-body-markup", "Body-Markup",
                                               "body-hyperlinks"},
                              .title = "t",
                              .body = "<i>x</i>",
                              .want_title = "t",
                              .want_body = "<i>x</i>"},
                             {.name = "FailedQuestionMeansPlainBody",
                              .answer = Answer::error,
                              .capabilities = k_markup_service,
                              .title = "t",
                              .body = "<i>x</i> &",
                              .want_title = "t",
                              .want_body = "<i>x</i> &"},
                             {.name = "ValidUtf8PassesUnchanged",
                              .capabilities = k_markup_service,
                              .title = "Grüße 👋 \uFFFF",
                              .body = "naïve ✓ <i>",
                              .want_title = "Grüße 👋 \uFFFF",
                              .want_body = "naïve ✓ &lt;i&gt;"},
                             {.name = "InvalidUtf8ToMarkupServiceIsMendedThenEscaped",
                              .capabilities = k_markup_service,
                              .title = k_bad_title,
                              .body = k_bad_body,
                              .want_title = k_mended_title,
                              .want_body = "&lt;\uFFFD\uFFFD\uFFFD&gt;&amp;\uFFFDend"},
                             {.name = "InvalidUtf8ToPlainServiceIsMended",
                              .capabilities = k_plain_service,
                              .title = k_bad_title,
                              .body = k_bad_body,
                              .want_title = k_mended_title,
                              .want_body = k_mended_body},
                             {.name = "InvalidUtf8InTheNamesIsMended",
                              .capabilities = k_plain_service,
                              .title = "t",
                              .body = "b",
                              .want_title = "t",
                              .want_body = "b",
                              .app = "Mir\xff"
                                     "elkin",
                              .entry = "com.mirelkin\xc0",
                              .want_app = "Mir\uFFFDelkin",
                              .want_entry = "com.mirelkin\uFFFD"},
                             {.name = "NoDesktopEntryNoHint",
                              .capabilities = k_plain_service,
                              .title = "t",
                              .body = "b",
                              .want_title = "t",
                              .want_body = "b",
                              .entry = "",
                              .want_entry = ""},
                         }),
                         [](const auto& info) { return info.param.name; });

// Four threads send five each, bodies <0> to <19>. Arrival order is not checked, only the set of
// escaped bodies and a single question.
TEST_F(NotifierTest, AsksForCapabilitiesOnceForManyNotificationsFromManyThreads) {
  start_bus();
  service_->answer(Answer::list, k_markup_service);
  auto notifier = make_owned(k_app, k_entry);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&notifier, t] {
      for (int i = 0; i < 5; ++i) notifier->show("n", "<" + std::to_string(t * 5 + i) + ">");
    });
  }
  for (auto& caller : callers) caller.join();
  const auto got = service_->wait_for(20);
  ASSERT_EQ(got.size(), 20u);
  std::set<std::string> bodies;
  for (const auto& one : got) bodies.insert(one.body);
  std::set<std::string> want;
  for (int n = 0; n < 20; ++n) want.insert("&lt;" + std::to_string(n) + "&gt;");
  EXPECT_EQ(bodies, want);
  EXPECT_EQ(service_->capability_questions(), 1);
  EXPECT_TRUE(notifier.destroy());
}

// After an error answer the body goes out plain and the next notification asks again. The list
// that then arrives is kept, so three notifications cost two questions.
TEST_F(NotifierTest, AsksAgainAfterAnErrorAnswerThenKeepsTheAnswer) {
  start_bus();
  service_->answer(Answer::error);
  auto notifier = make_owned(k_app, k_entry);
  notifier->show("t", "<1>");
  ASSERT_EQ(service_->wait_for(1).size(), 1u);
  service_->answer(Answer::list, k_markup_service);
  notifier->show("t", "<2>");
  notifier->show("t", "<3>");
  const auto got = service_->wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, "<1>");
  EXPECT_EQ(got[1].body, "&lt;2&gt;");
  EXPECT_EQ(got[2].body, "&lt;3&gt;");
  EXPECT_EQ(service_->capability_questions(), 2);
  EXPECT_TRUE(notifier.destroy());
}

// With no reply, all three bodies go out plain and only one question is asked. They must all
// arrive within wait_for's k_bound.
TEST_F(NotifierTest, SilentServiceCostsTheTimeoutOnceAndGetsPlainBodies) {
  start_bus();
  service_->answer(Answer::silence);
  auto notifier = make_owned(k_app, k_entry);
  for (int i = 0; i < 3; ++i) notifier->show("t", "<" + std::to_string(i) + ">");
  const auto got = service_->wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].body, "<" + std::to_string(i) + ">");
  EXPECT_EQ(service_->capability_questions(), 1);
  EXPECT_TRUE(notifier.destroy());
}

// The worker is blocked on the unanswered question with 50 notifications queued, and destruction
// must still return within k_bound.
TEST_F(NotifierTest, DestructionDoesNotWaitOutTheQueue) {
  start_bus();
  service_->answer(Answer::silence);
  auto notifier = make_owned(k_app, k_entry);
  notifier->show("t", "first");
  // The worker is now waiting for an answer that never comes.
  ASSERT_TRUE(service_->wait_for_question());
  for (int i = 0; i < 50; ++i) notifier->show("t", std::to_string(i));
  EXPECT_TRUE(notifier.destroy());
}

TEST_F(NotifierTest, FindsABusThatComesUpLater) {
  // Captures stderr so the test can require that a missing bus prints nothing.
  CapturedStderr captured(dir_.path() / "stderr");
  auto notifier = make_owned(k_app, k_entry);
  // No bus yet: dropped, and a second try a while later fails quietly too.
  notifier->show("t", "early");
  // Lets enough time pass that the second show makes another connection attempt, per the comment
  // above.
  std::this_thread::sleep_for(1100ms);
  notifier->show("t", "early");
  start_bus();
  service_->answer(Answer::list, k_plain_service);
  std::vector<Received> got;
  // Up to 40 tries of 250 ms, about 10 s in all, for the notifier to find the new bus.
  for (int turn = 0; turn < 40 && got.empty(); ++turn) {
    notifier->show("t", "late");
    got = service_->wait_for(1, 250ms);
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().body, "late");
  EXPECT_TRUE(notifier.destroy());
  EXPECT_EQ(captured.text(), "");
}

TEST_F(NotifierTest, ConnectsAgainAfterTheBusRestartsAndAsksTheNewService) {
  start_bus();
  service_->answer(Answer::list, k_markup_service);
  auto notifier = make_owned(k_app, k_entry);
  notifier->show("t", "<before>");
  ASSERT_EQ(service_->wait_for(1).size(), 1u);
  stop_bus();
  start_bus();
  service_->answer(Answer::list, k_plain_service);
  std::vector<Received> got;
  for (int turn = 0; turn < 40 && got.empty(); ++turn) {
    notifier->show("t", "<after>");
    got = service_->wait_for(1, 250ms);
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().body, "<after>");
  // The restarted bus has a fresh FakeService whose count starts at 0, so 1 means the notifier
  // asked again on its new connection.
  EXPECT_EQ(service_->capability_questions(), 1);
  EXPECT_TRUE(notifier.destroy());
}

// Where the environment points when there is no bus to be had.
enum class NoBus { socket_missing, garbage_address, unset_no_user_bus, unset_no_runtime_folder };

// Each row names one way the environment points at no usable bus.
struct NoBusRow {
  std::string name;
  NoBus where;
};

void PrintTo(const NoBusRow& row, std::ostream* out) { *out << row.name; }

class NotifierWithoutBus : public ::testing::TestWithParam<NoBusRow> {};

// Runs without the fixture's bus. DISPLAY is unset for every row, and an empty optional unsets the
// variable.
TEST_P(NotifierWithoutBus, DropsQuietlyAndEndsPromptly) {
  const NoBusRow& row = GetParam();
  TempDir dir("-notify");
  std::optional<std::string> address;
  std::optional<std::string> runtime;
  // Only socket_missing and garbage_address set an address. unset_no_user_bus points
  // XDG_RUNTIME_DIR at an empty folder, and the last row leaves both unset.
  switch (row.where) {
    case NoBus::socket_missing:
      address = bus_address(dir.path() / "nothing");
      break;
    case NoBus::garbage_address:
      address = "not an address";
      break;
    case NoBus::unset_no_user_bus:
      runtime = dir.path().string();
      break;
    case NoBus::unset_no_runtime_folder:
      break;
  }
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime);
  ScopedEnv display("DISPLAY", std::nullopt);
  CapturedStderr captured(dir.path() / "stderr");
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Runs in a detached thread so a hang in show or destruction fails the wait below instead of
  // blocking the test.
  std::thread([done] {
    auto notifier = make_notifier(k_app, k_entry);
    notifier->show("t", "one");
    notifier->show("t", "two");
    // Long enough for another try to connect.
    std::this_thread::sleep_for(1100ms);
    notifier->show("t", "three");
    notifier.reset();
    done->set_value();
  }).detach();
  // The whole sequence, including the 1100 ms sleep, must finish within k_bound.
  EXPECT_EQ(finished.wait_for(k_bound), std::future_status::ready);
  EXPECT_EQ(captured.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, NotifierWithoutBus,
                         ::testing::ValuesIn(std::vector<NoBusRow>{
                             {"SocketMissing", NoBus::socket_missing},
                             {"GarbageAddress", NoBus::garbage_address},
                             {"UnsetWithEmptyRuntimeFolderAndNoDisplay", NoBus::unset_no_user_bus},
                             {"UnsetWithNoRuntimeFolderAndNoDisplay", NoBus::unset_no_runtime_folder},
                         }),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mirelkin::platform
