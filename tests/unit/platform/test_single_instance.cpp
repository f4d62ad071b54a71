#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/unit/platform/temp_env.h"

namespace mirelkin::platform {
namespace {

using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::string unique_identifier() {
  static int counter = 0;
  return "com.mirelkin.test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Collects what reaches the callback, from the listener thread.
class Received {
 public:
  std::function<void(SecondLaunch)> callback() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  std::vector<SecondLaunch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return launches_.size() >= count; });
    return launches_;
  }
  std::vector<SecondLaunch> now() {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondLaunch> launches_;
};

// One message as the listener reads it: LE32 kind, LE32 length, payload.
std::string frame(std::uint32_t kind, std::string_view payload) {
  std::string message(8, '\0');
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    message[i] = static_cast<char>(kind >> (8 * i));
    message[4 + i] = static_cast<char>(length >> (8 * i));
  }
  message += payload;
  return message;
}

// A client of the listener written by hand, as a stalling or idle peer (or a
// careful launch) would be. Non-blocking, so no step can hang the test.
class RawPeer {
 public:
  // Tries to connect as a second launch does (`tries` times, 25 ms apart).
  RawPeer(const std::filesystem::path& socket, int tries) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    for (int i = 0; i < tries; ++i) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  explicit RawPeer(const std::filesystem::path& socket) : RawPeer(socket, 40) {}
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False when the listener has not taken every byte within `within`.
  bool send_all(std::string_view bytes, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EAGAIN) {
        if (!ready(POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // The answer byte; -1 when the connection ended without one; -3 when
  // nothing came within `within`.
  int answer(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
      char byte = 0;
      const ssize_t got = ::recv(fd_, &byte, 1, 0);
      if (got == 1) return byte;
      if (got == 0 || errno != EAGAIN) return -1;
      if (!ready(POLLIN, deadline)) return -3;
    }
  }

  // Whether the listener closed the connection within `within` (an answer
  // before the end is allowed).
  bool ends_within(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (int reads = 0; reads < 16; ++reads) {
      const int got = answer(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})));
      if (got == -1) return true;
      if (got == -3) return false;
    }
    return false;
  }

 private:
  bool ready(short events, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, events, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
};

// A callback that holds every message until the test opens the gate (or 20 s
// pass, so that a faulty listener cannot hang the test).
class Gate {
 public:
  std::function<void(SecondLaunch)> callback() {
    return [this](SecondLaunch launch) {
      std::unique_lock lock(mutex_);
      entered_.push_back(launch);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
      returned_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_entered(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_.size() >= count; });
  }
  std::size_t entered() {
    std::lock_guard lock(mutex_);
    return entered_.size();
  }
  std::vector<SecondLaunch> wait_returned(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return returned_.size() >= count; });
    return returned_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<SecondLaunch> entered_;
  std::vector<SecondLaunch> returned_;
};

// A second copy in a child process. Fork it before the test starts any
// thread; it hands over when told to, and ends with 0 when it got no guard
// (4 when it got one).
class SecondCopy {
 public:
  SecondCopy(const std::string& id, const SecondLaunch& launch) {
    if (::pipe(go_) != 0 || ::pipe(trying_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go_[1]);
      ::close(trying_[0]);
      char byte;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(5);
      if (::write(trying_[1], "t", 1) != 1) ::_exit(5);
      auto outcome = acquire_single_instance(id, launch, [](SecondLaunch) { ::_exit(6); });
      ::_exit(!outcome ? 3 : outcome->guard ? 4 : 0);
    }
    ::close(go_[0]);
    ::close(trying_[1]);
  }
  ~SecondCopy() {
    if (trying_[0] >= 0) ::close(trying_[0]);
    release();
    if (pid_ > 0 && !wait(std::chrono::seconds(15))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SecondCopy(const SecondCopy&) = delete;
  SecondCopy& operator=(const SecondCopy&) = delete;

  bool started() const { return pid_ > 0; }
  void go() {
    if (go_[1] >= 0 && ::write(go_[1], "g", 1) != 1) ADD_FAILURE() << "cannot start the second copy";
    release();
  }
  // Whether the copy, told to go, is about to take the guard, within 10 s.
  bool wait_trying() {
    pollfd entry{trying_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 10'000) == 1 && ::read(trying_[0], &byte, 1) == 1;
  }
  // The exit status, or nothing when the child has not ended within `within`.
  std::optional<int> wait(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  void release() {
    if (go_[1] >= 0) ::close(go_[1]);
    go_[1] = -1;
  }

  int go_[2] = {-1, -1};
  int trying_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A runtime folder of the test's own.
class SingleInstanceLinux : public ::testing::Test {
 protected:
  SingleInstanceLinux() : runtime_env_("XDG_RUNTIME_DIR", runtime_.path().string()) {
    ::chmod(runtime_.path().c_str(), 0700);
  }
  std::filesystem::path socket_path(const std::string& id) const { return runtime_.path() / (id + "-siw"); }

  // Connects to the listener and sends one raw message; gives the answer
  // byte, or -1 when the connection ended without one.
  int send_raw(const std::string& id, std::uint32_t kind, std::uint32_t length, const std::string& payload) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(id).c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -2;
    }
    // A listener that never answers fails the test instead of hanging it.
    const timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string message(8, '\0');
    for (int i = 0; i < 4; ++i) {
      message[i] = static_cast<char>(kind >> (8 * i));
      message[4 + i] = static_cast<char>(length >> (8 * i));
    }
    message += payload;
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char answer = 0;
    const ssize_t got = ::recv(fd, &answer, 1, 0);
    ::close(fd);
    return got == 1 ? answer : -1;
  }

  TempDir runtime_;
  ScopedEnv runtime_env_;
};

TEST_F(SingleInstanceLinux, SecondProcessHandsOverAndGetsNoGuard) {
  const std::string id = unique_identifier();
  const SecondLaunch second{"/tmp/fólder with space", {"/usr/bin/mirelkin", "--hidden", "Čaj|€ 😀", ""}};

  // The second copy is forked before this process starts any thread, and
  // waits until the first copy holds the guard.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(5);
    auto outcome = acquire_single_instance(id, second, [](SecondLaunch) { ::_exit(6); });
    ::_exit(!outcome ? 3 : outcome->guard ? 4 : 0);
  }
  ::close(go[0]);

  Received received;
  auto first = acquire_single_instance(id, SecondLaunch{"/", {"first"}}, received.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second copy ended only after the answer, so the callback has run.
  const auto launches = received.now();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], second);

  struct stat st {};
  ASSERT_EQ(::stat(socket_path(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first->guard.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path(id)));
}

TEST_F(SingleInstanceLinux, ALaunchWhileTheRunningCopyEndsBecomesTheRunningCopy) {
  // A copy in its end: it holds the lock and nobody answers. Either the
  // guard itself, which stopped listening (its socket is gone at once), or
  // a lock held by hand with a socket left behind that nobody listens on.
  struct Row {
    const char* name;
    bool real_guard;
  };
  for (const Row row :
       {Row{"guard that stopped listening", true}, Row{"lock with nobody listening", false}}) {
    SCOPED_TRACE(row.name);
    const std::string id = unique_identifier();
    SecondCopy copy(id, {"/w", {"prog"}});
    ASSERT_TRUE(copy.started());
    Received received;
    std::unique_ptr<SingleInstanceGuard> guard;
    int held = -1;
    if (row.real_guard) {
      auto first = acquire_single_instance(id, {}, received.callback());
      ASSERT_TRUE(first && first->guard);
      guard = std::move(first->guard);
      guard->stop_listening();
      guard->stop_listening();
      EXPECT_FALSE(std::filesystem::exists(socket_path(id)));
    } else {
      held = ::open((runtime_.path() / (id + "-sim")).c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      testing::write_text(socket_path(id), "");
    }
    copy.go();
    ASSERT_TRUE(copy.wait_trying());
    // Time for the launch to find the lock held and start waiting; a launch
    // that is slower only finds the lock free at once, which passes too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    guard.reset();
    if (held >= 0) ::close(held);

    const auto status = copy.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the launch did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 4) << "the launch did not become the running copy";
    EXPECT_TRUE(received.now().empty());
  }
}

// A copy that has claimed the guard but does not listen yet (it is still
// starting): a launch meanwhile waits, and hands over once the copy listens;
// or, when the copy gives its claim up (it failed to start), becomes the
// running copy itself.
TEST_F(SingleInstanceLinux, ALaunchWhileTheGuardIsOnlyClaimedWaitsForTheListener) {
  struct Row {
    const char* name;
    bool listens;
  };
  for (const Row row : {Row{"the copy listens", true}, Row{"the copy gives its claim up", false}}) {
    SCOPED_TRACE(row.name);
    const std::string id = unique_identifier();
    const SecondLaunch second{"/w", {"prog", "--hidden"}};
    SecondCopy copy(id, second);
    ASSERT_TRUE(copy.started());
    auto claimed = claim_single_instance(id, {});
    ASSERT_TRUE(claimed) << claimed.error();
    ASSERT_TRUE(claimed->claim);
    EXPECT_FALSE(std::filesystem::exists(socket_path(id)));
    copy.go();
    ASSERT_TRUE(copy.wait_trying());
    // Time for the launch to find the guard taken and start looking; a
    // launch that is slower finds the listener (or the free guard) at once,
    // which passes too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Received received;
    std::unique_ptr<SingleInstanceGuard> guard;
    if (row.listens) {
      auto listening = claimed->claim->listen(received.callback());
      ASSERT_TRUE(listening) << listening.error();
      guard = std::move(*listening);
      EXPECT_FALSE(claimed->claim->listen([](SecondLaunch) {})) << "a claim is handed on once";
    } else {
      claimed->claim.reset();
    }
    const auto status = copy.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the launch did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), row.listens ? 0 : 4);
    // The launch ended after its answer: the callback has run.
    EXPECT_EQ(received.now(), row.listens ? std::vector<SecondLaunch>{second} : std::vector<SecondLaunch>{});
  }
}

TEST_F(SingleInstanceLinux, ALaunchOfMoreThanTheRunningCopyReadsStillHandsOver) {
  const std::string id = unique_identifier();
  const std::string big(700'000, 'a');
  SecondCopy copy(id, {"/home/ana", {"/usr/bin/mirelkin", big, big, "--hidden"}});
  ASSERT_TRUE(copy.started());
  Received received;
  auto first = acquire_single_instance(id, {}, received.callback());
  ASSERT_TRUE(first && first->guard);
  copy.go();
  const auto status = copy.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the launch did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The launch ended after its answer: the callback has run.
  const auto launches = received.now();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (SecondLaunch{"/home/ana", {"/usr/bin/mirelkin", big}}));
}

TEST_F(SingleInstanceLinux, GuardIsFreeAgainOnceReleased) {
  const std::string id = unique_identifier();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto outcome = acquire_single_instance(id, {}, [](SecondLaunch) {});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->guard);
  }
}

TEST_F(SingleInstanceLinux, ListenerReadsOnlyWellFormedMessages) {
  const std::string id = unique_identifier();
  Received received;
  auto first = acquire_single_instance(id, {}, received.callback());
  ASSERT_TRUE(first && first->guard);

  const std::string legacy = "/w|prog|--hidden\0ignored|x"s;
  EXPECT_EQ(send_raw(id, 1542, static_cast<std::uint32_t>(legacy.size()), legacy), 1);
  // Another kind, a length above the limit, and a message cut short get no
  // answer and never reach the program.
  EXPECT_EQ(send_raw(id, 7, 2, "/w"), -1);
  EXPECT_EQ(send_raw(id, 1543, 2u << 20, "/w"), -1);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(id).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    (void)::send(fd, "\x07\x06", 2, MSG_NOSIGNAL);
    ::close(fd);
  }
  const std::string current = "/h\0a"s;
  EXPECT_EQ(send_raw(id, 1543, static_cast<std::uint32_t>(current.size()), current), 1);

  const auto launches = received.wait_for(2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], (SecondLaunch{"/w", {"prog", "--hidden"}}));
  EXPECT_EQ(launches[1], (SecondLaunch{"/h", {"a"}}));
}

TEST_F(SingleInstanceLinux, GivesUpWhenNoListenerAppears) {
  const std::string id = unique_identifier();
  // The guard is held (as by a copy that is still starting or already
  // ending) but nobody listens.
  const auto lock_path = runtime_.path() / (id + "-sim");
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  const auto start = std::chrono::steady_clock::now();
  auto outcome = acquire_single_instance(id, {"/", {"prog"}}, [](SecondLaunch) {});
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::close(lock);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->guard);
  // It looks (and tries the lock) every 25 ms for 8 s: well over 39 x 25 ms,
  // however fast the machine. The upper bound only catches a launch that
  // never stops looking (a busy machine may stretch each pause a lot).
  EXPECT_GE(took, std::chrono::milliseconds(39 * 25)) << "gave up after " << took.count() << " ms";
  EXPECT_LT(took, std::chrono::seconds(10)) << "gave up after " << took.count() << " ms";
}

TEST_F(SingleInstanceLinux, LaunchOfAnotherUserDoesNotReachTheCallback) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  const uid_t other = 65534;
  ASSERT_EQ(::chown(runtime_.path().c_str(), other, other), 0);
  const std::string id = unique_identifier();

  // The running copy belongs to the other user; this (root) process can reach
  // its socket despite the file modes, so only the peer check stands between.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(7);
    std::atomic<bool> called{false};
    auto outcome = acquire_single_instance(id, {}, [&](SecondLaunch) { called = true; });
    if (!outcome || !outcome->guard) ::_exit(8);
    (void)::write(ready[1], "r", 1);
    char byte;
    (void)::read(done[0], &byte, 1);
    outcome->guard.reset();
    ::_exit(called ? 9 : 0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(send_raw(id, 1543, 2, "/w"), -1);
  ASSERT_EQ(::write(done[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(SingleInstanceLinux, StallingAndIdlePeersDoNotKeepALaunchOut) {
  const std::string id = unique_identifier();
  const SecondLaunch second{"/home/someone", {"/usr/bin/mirelkin", "--hidden"}};
  SecondCopy copy(id, second);
  ASSERT_TRUE(copy.started());

  Received received;
  auto first = acquire_single_instance(id, {}, received.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);

  // More idle connections than are read at once, then peers that send half a
  // header and stall; all of them stay open for the rest of the test.
  std::vector<std::unique_ptr<RawPeer>> hostile;
  for (int i = 0; i < 300; ++i) hostile.push_back(std::make_unique<RawPeer>(socket_path(id), 1));
  for (int i = 0; i < 3; ++i) {
    auto& peer = hostile.emplace_back(std::make_unique<RawPeer>(socket_path(id)));
    ASSERT_TRUE(peer->connected());
    ASSERT_TRUE(peer->send_all(frame(k_second_launch_kind, "/stall").substr(0, 4), std::chrono::seconds(10)));
  }

  // A launch written by hand sees its answer ...
  RawPeer careful(socket_path(id));
  ASSERT_TRUE(careful.connected());
  ASSERT_TRUE(careful.send_all(frame(k_second_launch_kind, "/c\0one"s), std::chrono::seconds(10)));
  EXPECT_EQ(careful.answer(std::chrono::seconds(10)), 1);
  // ... and a real second copy hands over.
  copy.go();
  const auto status = copy.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the second copy did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const auto launches = received.wait_for(2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], (SecondLaunch{"/c", {"one"}}));
  EXPECT_EQ(launches[1], second);
}

TEST_F(SingleInstanceLinux, AnswerComesOnceTheCallbackReturned) {
  const std::string id = unique_identifier();
  Gate gate;
  auto first = acquire_single_instance(id, {}, gate.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{gate};

  RawPeer held(socket_path(id));
  ASSERT_TRUE(held.connected());
  ASSERT_TRUE(held.send_all(frame(k_second_launch_kind, "/a\0one"s), std::chrono::seconds(10)));
  ASSERT_TRUE(gate.wait_entered(1));

  // While the callback holds the first message, the listener still reads a
  // message far larger than what the socket buffers can hold.
  const std::string large = "/b\0"s + std::string(1'000'000, 'x');
  RawPeer other(socket_path(id));
  ASSERT_TRUE(other.connected());
  EXPECT_TRUE(other.send_all(frame(k_second_launch_kind, large), std::chrono::seconds(10)));

  EXPECT_EQ(held.answer(std::chrono::milliseconds(300)), -3) << "answered before the message was handled";
  EXPECT_EQ(other.answer(std::chrono::milliseconds(0)), -3);

  gate.open();
  EXPECT_EQ(held.answer(std::chrono::seconds(10)), 1);
  EXPECT_EQ(other.answer(std::chrono::seconds(10)), 1);
  const auto returned = gate.wait_returned(2);
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_EQ(returned[0], (SecondLaunch{"/a", {"one"}}));
  EXPECT_EQ(returned[1], (SecondLaunch{"/b", {std::string(1'000'000, 'x')}}));
}

TEST_F(SingleInstanceLinux, DestroyingTheGuardEndsEveryConnectionAndTheCallbacks) {
  const std::string id = unique_identifier();
  Gate gate;
  auto first = acquire_single_instance(id, {}, gate.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);

  RawPeer held(socket_path(id));
  ASSERT_TRUE(held.connected());
  ASSERT_TRUE(held.send_all(frame(k_second_launch_kind, "/a"), std::chrono::seconds(10)));
  ASSERT_TRUE(gate.wait_entered(1));
  RawPeer queued(socket_path(id));
  ASSERT_TRUE(queued.connected());
  ASSERT_TRUE(queued.send_all(frame(k_second_launch_kind, "/b"), std::chrono::seconds(10)));
  RawPeer stalling(socket_path(id));
  ASSERT_TRUE(stalling.connected());
  ASSERT_TRUE(stalling.send_all(frame(k_second_launch_kind, "/c").substr(0, 4), std::chrono::seconds(10)));
  RawPeer idle(socket_path(id));
  ASSERT_TRUE(idle.connected());

  // The held message's connection ends only when the guard stops listening;
  // only then does its callback return, as its caller would make it.
  std::atomic<bool> held_ended{false};
  std::thread opener([&] {
    held_ended = held.ends_within(std::chrono::seconds(10));
    gate.open();
  });
  auto destroyed = std::async(std::launch::async, [&] { first->guard.reset(); });
  if (destroyed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the guard hangs";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  opener.join();

  EXPECT_TRUE(held_ended) << "connections stay open while a callback runs";
  EXPECT_EQ(gate.entered(), 1u) << "a callback ran after the guard was destroyed";
  EXPECT_FALSE(std::filesystem::exists(socket_path(id)));
  for (RawPeer* peer : {&queued, &stalling, &idle}) {
    EXPECT_TRUE(peer->ends_within(std::chrono::seconds(10)));
  }
  auto again = acquire_single_instance(id, {}, [](SecondLaunch) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->guard);
}

// What another user could have laid out in (or as) the runtime folder.
struct Trap {
  std::filesystem::path runtime;  // the value of XDG_RUNTIME_DIR
  std::filesystem::path named;    // what the error must name
  bool lock_held = false;         // the test holds the guard: the launch is a second one
  // Set: XDG_RUNTIME_DIR is unset and this is HOME, so that `runtime` is
  // the folder the program falls back to.
  std::optional<std::filesystem::path> home = std::nullopt;
};

// The folder below `home` that holds the guard when there is no runtime
// folder; nothing when this machine's name is not a plain file name.
std::optional<std::filesystem::path> fallback_folder(const std::filesystem::path& home) {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0' || name[0] == '.') return std::nullopt;
  for (const char* c = name; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '.' && *c != '_')
      return std::nullopt;
  }
  if (std::strlen(name) > 64) return std::nullopt;
  return home / ".cache" / ("mirelkin-runtime-"s + name);
}

struct RefusalCase {
  const char* name;
  // Lays the trap under `base`, a 0700 folder of the test's own; nothing when
  // it cannot be laid here.
  std::optional<Trap> (*lay)(const std::filesystem::path& base, const std::string& id);
  bool folder_refused;  // nothing may be made inside the runtime folder
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

constexpr uid_t k_other_uid = 65534;

bool give_away(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), k_other_uid, k_other_uid) == 0;
}

std::filesystem::path private_folder(const std::filesystem::path& path) {
  ::mkdir(path.c_str(), 0700);
  return path;
}

const RefusalCase k_refusals[] = {
    {"FolderWithLooseMode",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       const auto dir = private_folder(base / "run");
       ::chmod(dir.c_str(), 0755);
       return Trap{dir, dir};
     },
     true},
    {"LinkToPrivateFolder",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       std::filesystem::create_directory_symlink(private_folder(base / "real"), base / "link");
       return Trap{base / "link", base / "link"};
     },
     true},
    {"LinkWithTrailingSlash",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       std::filesystem::create_directory_symlink(private_folder(base / "real"), base / "link");
       return Trap{(base / "link").string() + "/", base / "link"};
     },
     true},
    {"PlainFile",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       testing::write_text(base / "file", "");
       return Trap{base / "file", base / "file"};
     },
     true},
    {"FolderOfAnotherUser",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       const auto dir = private_folder(base / "run");
       if (!give_away(dir)) return std::nullopt;
       return Trap{dir, dir};
     },
     true},
    {"LockOfAnotherUser",
     [](const std::filesystem::path& base, const std::string& id) -> std::optional<Trap> {
       const auto lock = base / (id + "-sim");
       testing::write_text(lock, "");
       if (!give_away(lock)) return std::nullopt;
       return Trap{base, lock};
     },
     false},
    {"LockIsFifo",
     [](const std::filesystem::path& base, const std::string& id) -> std::optional<Trap> {
       const auto lock = base / (id + "-sim");
       if (::mkfifo(lock.c_str(), 0600) != 0) return std::nullopt;
       return Trap{base, lock};
     },
     false},
    {"LockIsLink",
     [](const std::filesystem::path& base, const std::string& id) -> std::optional<Trap> {
       const auto lock = base / (id + "-sim");
       testing::write_text(base / "target", "");
       std::filesystem::create_symlink(base / "target", lock);
       return Trap{base, lock};
     },
     false},
    {"SocketOfAnotherUser",
     [](const std::filesystem::path& base, const std::string& id) -> std::optional<Trap> {
       const auto socket = base / (id + "-siw");
       testing::write_text(socket, "");
       if (!give_away(socket)) return std::nullopt;
       return Trap{base, socket};
     },
     false},
    {"SocketOfAnotherUserSeenByASecondLaunch",
     [](const std::filesystem::path& base, const std::string& id) -> std::optional<Trap> {
       const auto socket = base / (id + "-siw");
       testing::write_text(socket, "");
       if (!give_away(socket)) return std::nullopt;
       return Trap{base, socket, true};
     },
     false},
    {"FallbackFolderOfAnotherUser",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       const auto dir = fallback_folder(base);
       if (!dir) return std::nullopt;
       std::filesystem::create_directories(*dir);
       ::chmod(dir->c_str(), 0700);
       if (!give_away(*dir)) return std::nullopt;
       return Trap{*dir, *dir, false, base};
     },
     true},
    {"FallbackFolderIsLink",
     [](const std::filesystem::path& base, const std::string&) -> std::optional<Trap> {
       const auto dir = fallback_folder(base);
       if (!dir) return std::nullopt;
       std::filesystem::create_directories(dir->parent_path());
       std::filesystem::create_directory_symlink(private_folder(base / "real"), *dir);
       return Trap{*dir, *dir, false, base};
     },
     true},
};

class SingleInstanceRefusal : public SingleInstanceLinux,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SingleInstanceRefusal, RefusesNamingThePathAndLeavesItAlone) {
  const RefusalCase& row = GetParam();
  const std::string id = unique_identifier();
  const auto trap = row.lay(runtime_.path(), id);
  if (!trap) GTEST_SKIP() << "cannot lay this trap here (needs root)";
  ScopedEnv runtime_env("XDG_RUNTIME_DIR",
                        trap->home ? std::nullopt : std::optional<std::string>(trap->runtime.string()));
  const char* old_home = std::getenv("HOME");
  ScopedEnv home_env("HOME", trap->home ? std::optional<std::string>(trap->home->string())
                             : old_home ? std::optional<std::string>(old_home)
                                        : std::nullopt);
  int held = -1;
  if (trap->lock_held) {
    held = ::open((runtime_.path() / (id + "-sim")).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  }
  struct stat before {};
  ASSERT_EQ(::lstat(trap->named.c_str(), &before), 0);

  bool called = false;
  auto outcome = acquire_single_instance(id, {"/", {"prog"}}, [&](SecondLaunch) { called = true; });
  if (held >= 0) ::close(held);

  ASSERT_FALSE(outcome) << "accepted";
  EXPECT_NE(outcome.error().find(trap->named.string()), std::string::npos) << outcome.error();
  struct stat after {};
  ASSERT_EQ(::lstat(trap->named.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  if (row.folder_refused) {
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(trap->runtime / (id + "-sim"), error));
    EXPECT_FALSE(std::filesystem::exists(trap->runtime / (id + "-siw"), error));
  }
  EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Traps, SingleInstanceRefusal, ::testing::ValuesIn(k_refusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(SingleInstanceLinuxFallback, PrivateFolderUnderTheHomeWithoutRuntimeDir) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const auto folder = fallback_folder(home.path());
  if (!folder) GTEST_SKIP() << "this machine's name is not a plain file name";
  // A relative runtime folder counts as none; a home folder without its
  // cache folder gets one, of the user's own.
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional<std::string>("run/user")}) {
    SCOPED_TRACE(runtime.value_or("unset"));
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", runtime);
    const std::string id = unique_identifier();
    auto outcome = acquire_single_instance(id, {}, [](SecondLaunch) {});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->guard);
    for (const auto& made : {folder->parent_path(), *folder}) {
      SCOPED_TRACE(made.string());
      struct stat st {};
      ASSERT_EQ(::lstat(made.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, ::getuid());
    }
    EXPECT_TRUE(std::filesystem::exists(*folder / (id + "-siw")));
    outcome->guard.reset();
    EXPECT_FALSE(std::filesystem::exists(*folder / (id + "-siw")));
  }
}

TEST(CurrentLaunch, WorkingFolderAndArguments) {
  TempDir dir(" cwd é");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  char a0[] = "/opt/mirelkin/mirelkin", a1[] = "--hidden", a2[] = "caf\xE9";
  char* argv[] = {a0, a1, a2, nullptr};
  const auto launch = current_launch(3, argv);
  std::filesystem::current_path(old);
  EXPECT_EQ(launch.working_folder, std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(launch.items, (std::vector<std::string>{a0, a1, "caf\xEF\xBF\xBD"}));
}

TEST(CurrentLaunch, UnreadableWorkingFolderCountsAsEmpty) {
  const auto old = std::filesystem::current_path();
  {
    TempDir dir;
    std::filesystem::current_path(dir.path());
  }
  char a0[] = "prog";
  char* argv[] = {a0, nullptr};
  const auto launch = current_launch(1, argv);
  std::filesystem::current_path(old);
  EXPECT_EQ(launch.working_folder, "");
  EXPECT_EQ(launch.items, std::vector<std::string>{"prog"});
}

}  // namespace
}  // namespace mirelkin::platform
