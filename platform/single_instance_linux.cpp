// One running copy per user on Linux. A lock file held with flock() is the
// guard; a Unix-domain stream socket beside it carries a second launch's
// message (4-byte little-endian kind, 4-byte little-endian length, payload).
// Both live in the user's runtime folder, which is used only when it is a
// real folder of this user's that nobody else may enter: anything else there
// could be a trap laid by another user, so it is refused, never repaired.
//
// The running copy has two threads of the guard's own. The poll thread reads
// every connection at once, each with a short deadline and a bounded number
// open, so peers that connect and stall cannot keep a real launch from being
// read. The dispatcher thread hands the decoded messages to the callback one
// at a time, in the order they were read, so a slow callback holds up no
// connection; once the callback has returned (the message is handled) the
// poll thread writes the one-byte answer to that peer, if it is still there.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/text/utf8.h"
#include "platform/folders.h"
#include "platform/single_instance.h"

namespace mirelkin::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_header_size = 8;
// A hostile local peer must not make the running copy hold unbounded memory.
constexpr std::uint32_t k_max_payload = k_max_second_launch_payload;
// A real launch writes its whole message right after connecting; a peer that
// takes longer is stalling and gives its place up.
constexpr auto k_peer_deadline = std::chrono::milliseconds(1'000);
// Connections being read at once; a new one pushes out the oldest unfinished
// one, so a flood of idle connections cannot lock a real launch out.
constexpr std::size_t k_max_peers = 256;
// Bytes held for messages still being read, over all peers (sixteen messages
// of the greatest size); above it the oldest unfinished peers are dropped.
constexpr std::size_t k_max_reading_bytes = std::size_t{16} << 20;
// Complete messages waiting for or inside the callback. A launch read while
// this many are pending is dropped unanswered: its copy ends all the same.
constexpr std::size_t k_max_in_flight = 32;
// Bytes read from one peer per turn, so that one fast peer cannot starve the
// others of the poll thread.
constexpr std::size_t k_read_chunk = 64 * 1024;
// Connections taken per turn, for the same reason.
constexpr int k_accepts_per_turn = 64;
// Out of descriptors, the listener stays readable while accept() keeps
// failing; a pause keeps the poll thread from spinning on it.
constexpr auto k_accept_pause = std::chrono::milliseconds(100);

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::string octal_mode(mode_t mode) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Why `dir` may not hold the guard, or nothing when it is a real folder (not
// a link) of this user's with mode 0700.
std::optional<std::string> refuse_folder(const std::filesystem::path& dir, uid_t uid) {
  const std::string name = "runtime folder " + dir.string();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno_text(name, errno);
  if (S_ISLNK(st.st_mode)) return name + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
  if (st.st_uid != uid) {
    return name + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(uid) + ")";
  }
  if ((st.st_mode & 07777) != 0700) return name + " has mode " + octal_mode(st.st_mode) + ", not 0700";
  return std::nullopt;
}

// Why the entry at `path` may not be used, or nothing when it is missing or
// belongs to this user (and, with `regular`, is a regular file).
std::optional<std::string> refuse_entry(const std::filesystem::path& path, std::string_view what,
                                        bool regular, uid_t uid) {
  const std::string name = std::string(what) + " " + path.string();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errno_text(name, errno);
  }
  if (regular && !S_ISREG(st.st_mode)) return name + " is not a regular file";
  if (st.st_uid != uid) {
    return name + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(uid) + ")";
  }
  return std::nullopt;
}

// Makes `dir` with mode 0700 unless it is there.
std::expected<void, std::string> make_private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Ours since just now: a umask must not leave it unusable. Through a
    // descriptor, so nothing put in its place is touched.
    Fd fresh(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fresh) (void)::fchmod(fresh.get(), 0700);
  } else if (errno != EEXIST) {
    return std::unexpected(errno_text("mkdir " + dir, errno));
  }
  return {};
}

// This machine's name as a file name: a home shared by several machines
// then holds one folder for each, since a socket reaches only its own.
std::string host_name_part() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
  std::string part;
  for (const char* c = name.data(); *c != '\0' && part.size() < 64; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                       *c == '-' || *c == '.' || *c == '_';
    part.push_back(plain && !(part.empty() && *c == '.') ? *c : '_');
  }
  return part;
}

// The folder that holds the lock file and the socket: the user's runtime
// folder, or else one of the user's own below the home folder, where no
// other user can make it first (as anyone could in /tmp).
std::expected<std::filesystem::path, std::string> runtime_folder() {
  const uid_t uid = ::getuid();
  std::string dir;
  if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env && env[0] == '/') {
    dir = env;
    // lstat() follows a link named with a trailing slash.
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  } else {
    auto home = home_folder();
    if (!home) return std::unexpected(home.error());
    const std::string cache = (*home / ".cache").string();
    if (auto made = make_private_folder(cache); !made) return std::unexpected(made.error());
    dir = cache + "/mirelkin-runtime-" + host_name_part();
    if (auto made = make_private_folder(dir); !made) return std::unexpected(made.error());
  }
  if (auto refused = refuse_folder(dir, uid)) return std::unexpected(*refused);
  return std::filesystem::path(dir);
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void put_le32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_le32(const char* bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::getuid();
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Writes all of `data` to the non-blocking `fd` before `deadline`.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads one byte from the non-blocking `fd` before `deadline`.
bool read_byte(int fd, Clock::time_point deadline) {
  while (true) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (!wait_ready(fd, POLLIN, deadline)) return false;
  }
}

class LinuxGuard final : public SingleInstanceGuard {
 public:
  LinuxGuard(Fd lock, Fd listener, Fd wake_read, Fd wake_write, std::filesystem::path socket_path,
             std::function<void(SecondLaunch)> callback)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        socket_path_(std::move(socket_path)),
        callback_(std::move(callback)),
        chunk_(k_read_chunk) {}

  // Starts both threads; on failure the destructor stops whatever started.
  std::expected<void, std::string> start() {
    try {
      dispatcher_ = std::thread([this] { dispatch(); });
      poller_ = std::thread([this] { poll_loop(); });
    } catch (const std::system_error& error) {
      return std::unexpected(std::string("cannot start the single-instance listener: ") + error.what());
    }
    return {};
  }

  ~LinuxGuard() override {
    stop_listening();
    lock_.reset();
  }

  void stop_listening() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    wake();
    if (poller_.joinable()) poller_.join();
    // Returns once a callback that is running has returned.
    if (dispatcher_.joinable()) dispatcher_.join();
    if (!listener_) return;
    // Remove the socket while the lock is still ours, so that it never
    // removes the socket of a copy that started after us.
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }

 private:
  struct Peer {
    Fd fd;
    std::uint64_t serial = 0;
    Clock::time_point deadline;
    std::string bytes;  // header, then payload, as far as read
    std::size_t want = k_header_size;
    bool header_read = false;
    bool handed = false;  // complete: with the dispatcher, waiting for its answer
  };

  struct Job {
    std::uint64_t serial = 0;
    SecondLaunch launch;
  };

  // Any thread. A full pipe already holds a wake-up, so a failed write loses
  // nothing.
  void wake() {
    const char byte = 1;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // Dispatcher thread.
  void dispatch() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (callback_) callback_(std::move(job.launch));
      lock.lock();
      answers_.push_back(job.serial);
      wake();
    }
  }

  // Poll thread from here on.
  void poll_loop() {
    std::vector<pollfd> fds;
    while (true) {
      const auto now = Clock::now();
      const bool accepting = now >= accept_paused_until_;
      fds.clear();
      fds.push_back({wake_read_.get(), POLLIN, 0});
      // poll() skips a negative descriptor.
      fds.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
      for (const Peer& peer : peers_) fds.push_back({peer.fd.get(), POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms(now, accepting));
      if (ready < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (fds[0].revents != 0 && !take_answers()) break;
      // Peers accepted below are not in `fds`; those closed above are skipped.
      const std::size_t polled = fds.size() - 2;
      for (std::size_t i = 0; i < polled; ++i) {
        if (fds[2 + i].revents != 0 && peers_[i].fd) serve(i);
      }
      if (accepting && (fds[1].revents & POLLIN)) accept_peers();
      drop_stalled(Clock::now());
      std::erase_if(peers_, [](const Peer& peer) { return !peer.fd; });
    }
    // Every peer learns at once that no answer comes.
    peers_.clear();
  }

  int timeout_ms(Clock::time_point now, bool accepting) const {
    std::optional<Clock::time_point> next;
    if (!accepting) next = accept_paused_until_;
    for (const Peer& peer : peers_) {
      if (!peer.handed && (!next || peer.deadline < *next)) next = peer.deadline;
    }
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // Answers the peers whose messages were handled; false once the guard is
  // going away.
  bool take_answers() {
    std::array<char, 256> drain{};
    while (::read(wake_read_.get(), drain.data(), drain.size()) > 0) {
    }
    std::vector<std::uint64_t> handled;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      handled.swap(answers_);
    }
    for (const std::uint64_t serial : handled) {
      --in_flight_;
      // Peers stay in the order they were accepted, and serials grow.
      const auto it = std::lower_bound(peers_.begin(), peers_.end(), serial,
                                       [](const Peer& peer, std::uint64_t s) { return peer.serial < s; });
      // A peer that went away (or was pushed out) meanwhile is simply skipped.
      if (it == peers_.end() || it->serial != serial || !it->fd || !it->handed) continue;
      const char answer = 1;
      // The first and only byte written to this socket: it fits.
      (void)::send(it->fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      drop(*it);
    }
    return true;
  }

  void accept_peers() {
    for (int n = 0; n < k_accepts_per_turn; ++n) {
      Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until_ = Clock::now() + k_accept_pause;
        return;
      }
      // Only launches of the same user may reach the program.
      if (!same_user(fd.get())) continue;
      if (open_peers_ >= k_max_peers) drop_oldest(std::nullopt);
      Peer peer;
      peer.fd = std::move(fd);
      peer.serial = ++last_serial_;
      peer.deadline = Clock::now() + k_peer_deadline;
      peers_.push_back(std::move(peer));
      ++open_peers_;
    }
  }

  void serve(std::size_t index) {
    Peer& peer = peers_[index];
    if (peer.handed) {
      // Waiting for its answer, the peer has nothing more to say: what comes
      // now is its end (or a breach of the protocol). Its message still goes
      // to the callback.
      char byte = 0;
      const ssize_t got = ::recv(peer.fd.get(), &byte, 1, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      drop(peer);
      return;
    }
    const std::size_t room = std::min(peer.want - peer.bytes.size(), k_read_chunk);
    while (reading_bytes_ + room > k_max_reading_bytes) {
      if (drop_oldest(index) == index) return;
    }
    const ssize_t got = ::recv(peer.fd.get(), chunk_.data(), room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      drop(peer);
      return;
    }
    peer.bytes.append(chunk_.data(), static_cast<std::size_t>(got));
    reading_bytes_ += static_cast<std::size_t>(got);
    if (!peer.header_read && peer.bytes.size() == k_header_size) {
      const std::uint32_t length = get_le32(peer.bytes.data() + 4);
      if (length > k_max_payload) {
        drop(peer);
        return;
      }
      peer.header_read = true;
      peer.want = k_header_size + length;
    }
    if (peer.header_read && peer.bytes.size() == peer.want) hand(peer);
  }

  // The peer's message is complete: to the dispatcher with it.
  void hand(Peer& peer) {
    auto launch =
        decode_second_launch(get_le32(peer.bytes.data()), std::string_view(peer.bytes).substr(k_header_size));
    reading_bytes_ -= peer.bytes.size();
    peer.bytes = std::string();
    if (!launch || in_flight_ >= k_max_in_flight) {
      drop(peer);
      return;
    }
    peer.handed = true;
    ++in_flight_;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(Job{peer.serial, std::move(*launch)});
    }
    work_.notify_one();
  }

  // Drops the oldest unfinished peer (the oldest of all when every one is
  // finished) and gives its index.
  std::size_t drop_oldest(std::optional<std::size_t> fallback) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      if (!peers_[i].fd) continue;
      if (!peers_[i].handed) {
        oldest = i;
        break;
      }
      if (!oldest) oldest = i;
    }
    const std::size_t index = oldest ? *oldest : fallback.value_or(0);
    if (index < peers_.size() && peers_[index].fd) drop(peers_[index]);
    return index;
  }

  void drop_stalled(Clock::time_point now) {
    for (Peer& peer : peers_) {
      if (peer.fd && !peer.handed && peer.deadline <= now) drop(peer);
    }
  }

  // Closes the connection; the entry goes at the end of the turn.
  void drop(Peer& peer) {
    if (!peer.handed) reading_bytes_ -= peer.bytes.size();
    peer.bytes = std::string();
    peer.fd.reset();
    --open_peers_;
  }

  Fd lock_;
  Fd listener_;
  Fd wake_read_;
  Fd wake_write_;
  std::filesystem::path socket_path_;
  std::function<void(SecondLaunch)> callback_;

  // Shared by the threads.
  std::mutex mutex_;
  std::condition_variable work_;
  bool stopping_ = false;
  std::deque<Job> jobs_;
  std::vector<std::uint64_t> answers_;  // serials whose callback returned

  // The poll thread's own.
  std::vector<Peer> peers_;
  std::vector<char> chunk_;
  std::size_t open_peers_ = 0;
  std::size_t reading_bytes_ = 0;
  std::size_t in_flight_ = 0;
  std::uint64_t last_serial_ = 0;
  Clock::time_point accept_paused_until_{};

  std::thread dispatcher_;
  std::thread poller_;
};

// The second launch's side: find the listener, hand over, wait for the
// answer; or, when the copy that holds `lock` ends meanwhile, take the lock:
// true then, and this process is the running copy. Only a refused socket is
// an error; every other failure just ends the hand-over, and the caller ends
// the process anyway.
std::expected<bool, std::string> hand_over(const std::filesystem::path& socket_path,
                                           const SecondLaunch& launch, int lock) {
  const auto address = socket_address(socket_path);
  if (!address) return false;
  const uid_t uid = ::getuid();
  const auto give_up = Clock::now() + std::chrono::milliseconds(k_find_listener_limit_ms);
  Fd fd;
  while (true) {
    if (auto refused = refuse_entry(socket_path, "socket", false, uid)) return std::unexpected(*refused);
    // Non-blocking: a full backlog counts as a miss instead of a wait
    // without end.
    Fd candidate(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!candidate) return false;
    if (::connect(candidate.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      fd = std::move(candidate);
      break;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return true;
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(k_find_listener_pause_ms));
  }
  // The working folder and command line go only to a copy of the same user.
  if (!same_user(fd.get())) return false;
  const std::string payload = encode_second_launch(launch, k_max_payload);
  std::string message(k_header_size, '\0');
  put_le32(message.data(), k_second_launch_kind);
  put_le32(message.data() + 4, static_cast<std::uint32_t>(payload.size()));
  message += payload;
  // One time limit for delivering the message and its being handled.
  const auto deadline = Clock::now() + std::chrono::milliseconds(k_reply_timeout_ms);
  if (write_all(fd.get(), message, deadline)) read_byte(fd.get(), deadline);
  return false;
}

}  // namespace

namespace {

// The lock held, the socket not made yet.
class LinuxClaim final : public SingleInstanceClaim {
 public:
  LinuxClaim(Fd lock, std::filesystem::path socket_path)
      : lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

  std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> listen(
      std::function<void(SecondLaunch)> on_second_launch) override {
    if (!lock_) return std::unexpected(std::string("the single-instance guard was handed on already"));
    const auto address = socket_address(socket_path_);
    if (!address) return std::unexpected(address.error());
    if (auto refused = refuse_entry(socket_path_, "socket", false, ::getuid()))
      return std::unexpected(*refused);
    // A socket left by a copy that ended without cleaning up; the lock is
    // ours, so nobody else listens there.
    ::unlink(socket_path_.c_str());
    // Non-blocking, so that the poll thread can take every pending
    // connection and never waits in accept().
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected(errno_text("socket", errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      return std::unexpected(errno_text("bind " + socket_path_.string(), errno));
    }
    if (::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
      const int error = errno;
      ::unlink(socket_path_.c_str());
      return std::unexpected(errno_text("listen " + socket_path_.string(), error));
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      const int error = errno;
      ::unlink(socket_path_.c_str());
      return std::unexpected(errno_text("pipe", error));
    }
    auto guard = std::make_unique<LinuxGuard>(std::move(lock_), std::move(listener), Fd(wake[0]), Fd(wake[1]),
                                              socket_path_, std::move(on_second_launch));
    if (auto started = guard->start(); !started) return std::unexpected(started.error());
    return guard;
  }

 private:
  Fd lock_;
  std::filesystem::path socket_path_;
};

}  // namespace

std::expected<SingleInstanceClaimed, std::string> claim_single_instance(std::string_view identifier,
                                                                        const SecondLaunch& launch) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) {
    return std::unexpected("invalid identifier for the single-instance guard");
  }
  auto folder = runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const uid_t uid = ::getuid();
  const std::filesystem::path lock_path = *folder / (std::string(identifier) + std::string(k_guard_suffix));
  const std::filesystem::path socket_path =
      *folder / (std::string(identifier) + std::string(k_listener_suffix));

  // Checked before opening, so that no fifo or device is opened, and after,
  // on what was opened.
  if (auto refused = refuse_entry(lock_path, "lock file", true, uid)) return std::unexpected(*refused);
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!lock) return std::unexpected(errno_text("open lock file " + lock_path.string(), errno));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0)
    return std::unexpected(errno_text("lock file " + lock_path.string(), errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != uid) {
    return std::unexpected("lock file " + lock_path.string() + " is not a regular file of this user");
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + lock_path.string(), errno));
    auto took = hand_over(socket_path, launch, lock.get());
    if (!took) return std::unexpected(took.error());
    if (!*took) return SingleInstanceClaimed{};
    // The copy that held the lock has ended: this one runs instead.
  }
  SingleInstanceClaimed claimed;
  claimed.claim = std::make_unique<LinuxClaim>(std::move(lock), socket_path);
  return claimed;
}

SecondLaunch current_launch(int argc, char** argv) {
  SecondLaunch launch;
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  // The message carries UTF-8 text; bytes that are not become U+FFFD.
  if (!error) launch.working_folder = text::utf8_lossy(folder.native());
  for (int i = 0; i < argc; ++i) {
    if (argv[i]) launch.items.push_back(text::utf8_lossy(argv[i]));
  }
  return launch;
}

}  // namespace mirelkin::platform
