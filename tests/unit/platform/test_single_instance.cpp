#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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
  std::printf("gave up after %lld ms\n", static_cast<long long>(took.count()));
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

TEST(SingleInstanceLinuxFallback, PrivateFolderUnderTmpWithoutRuntimeDir) {
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string id = unique_identifier();
  auto outcome = acquire_single_instance(id, {}, [](SecondLaunch) {});
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->guard);
  const std::filesystem::path folder = "/tmp/mirelkin-runtime-" + std::to_string(::getuid());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(std::filesystem::exists(folder / (id + "-siw")));
  outcome->guard.reset();
  std::filesystem::remove(folder / (id + "-sim"));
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
