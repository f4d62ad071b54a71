// One running copy per user on Linux: a lock file held with flock() is the
// guard, and a Unix-domain stream socket beside it carries the second
// launch's message (4-byte little-endian kind, 4-byte little-endian length,
// payload); the running copy answers one byte once it has handled it.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "lib/text/utf8.h"
#include "platform/single_instance.h"

namespace mirelkin::platform {

namespace {

// A hostile local peer must not make the running copy hold unbounded memory.
constexpr std::uint32_t k_max_payload = 1u << 20;
// How long the listener waits for one peer's bytes before dropping it, so a
// peer that connects and stays silent cannot block later launches for long.
constexpr int k_peer_read_timeout_ms = 5'000;

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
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

// The folder that holds the lock file and the socket: the user's runtime
// folder, or else a folder of our own under /tmp that only this user may use.
std::expected<std::filesystem::path, std::string> runtime_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/')
    return std::filesystem::path(dir);
  const uid_t uid = ::getuid();
  std::filesystem::path dir = "/tmp/mirelkin-runtime-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("mkdir " + dir.string(), errno));
  // Another user could have made it first (or put a link there): use it only
  // when it is a real folder of ours that nobody else can enter.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("lstat " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return std::unexpected(dir.string() + " is not a folder owned by this user");
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(errno_text("chmod " + dir.string(), errno));
  }
  return dir;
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

std::uint32_t get_le32(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::getuid();
}

// Reads exactly `size` bytes, waiting on `fd` and on `stop_fd` (readable once
// the guard is going away) until `deadline`.
bool read_exact(int fd, int stop_fd, char* out, std::size_t size,
                std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (stop_fd >= 0 && (fds[1].revents & POLLIN)) return false;
    const ssize_t got = ::recv(fd, out + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

class LinuxGuard final : public SingleInstanceGuard {
 public:
  LinuxGuard(Fd lock, Fd listener, Fd stop_read, Fd stop_write, std::filesystem::path socket_path,
             std::function<void(SecondLaunch)> callback)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)),
        socket_path_(std::move(socket_path)),
        callback_(std::move(callback)) {
    thread_ = std::thread([this] { listen(); });
  }

  ~LinuxGuard() override {
    const char byte = 1;
    while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Remove the socket while the lock is still ours, so that it never
    // removes the socket of a copy that started after us.
    ::unlink(socket_path_.c_str());
    listener_.reset();
    lock_.reset();
  }

 private:
  void listen() {
    while (true) {
      std::array<pollfd, 2> fds{{{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
      if (::poll(fds.data(), 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & POLLIN) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      serve(peer.get());
    }
  }

  void serve(int fd) {
    // Only launches of the same user may reach the program.
    if (!same_user(fd)) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(k_peer_read_timeout_ms);
    std::array<unsigned char, 8> header{};
    if (!read_exact(fd, stop_read_.get(), reinterpret_cast<char*>(header.data()), header.size(), deadline))
      return;
    const std::uint32_t kind = get_le32(header.data());
    const std::uint32_t length = get_le32(header.data() + 4);
    if (length > k_max_payload) return;
    std::string payload(length, '\0');
    if (!read_exact(fd, stop_read_.get(), payload.data(), payload.size(), deadline)) return;
    auto launch = decode_second_launch(kind, payload);
    if (!launch) return;
    callback_(std::move(*launch));
    const char answer = 1;
    write_all(fd, &answer, 1);
  }

  Fd lock_;
  Fd listener_;
  Fd stop_read_;
  Fd stop_write_;
  std::filesystem::path socket_path_;
  std::function<void(SecondLaunch)> callback_;
  std::thread thread_;
};

// The second launch's side: find the listener, hand over, wait for the answer.
// Every failure only ends the hand-over; the caller ends the process anyway.
void hand_over(const std::filesystem::path& socket_path, const SecondLaunch& launch) {
  const auto address = socket_address(socket_path);
  if (!address) return;
  Fd fd;
  for (int attempt = 0; attempt < k_find_listener_tries; ++attempt) {
    Fd candidate(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!candidate) return;
    if (::connect(candidate.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      fd = std::move(candidate);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(k_find_listener_pause_ms));
  }
  if (!fd) return;
  // The working folder and command line go only to a copy of the same user.
  if (!same_user(fd.get())) return;
  const std::string payload = encode_second_launch(launch);
  if (payload.size() > k_max_payload) return;
  std::string message(8, '\0');
  put_le32(message.data(), k_second_launch_kind);
  put_le32(message.data() + 4, static_cast<std::uint32_t>(payload.size()));
  message += payload;
  if (!write_all(fd.get(), message.data(), message.size())) return;
  char answer = 0;
  read_exact(fd.get(), -1, &answer, 1,
             std::chrono::steady_clock::now() + std::chrono::milliseconds(k_reply_timeout_ms));
}

}  // namespace

std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    std::string_view identifier, const SecondLaunch& launch,
    std::function<void(SecondLaunch)> on_second_launch) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) {
    return std::unexpected("invalid identifier for the single-instance guard");
  }
  auto folder = runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path lock_path = *folder / (std::string(identifier) + std::string(k_guard_suffix));
  const std::filesystem::path socket_path =
      *folder / (std::string(identifier) + std::string(k_listener_suffix));

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("open " + lock_path.string(), errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + lock_path.string(), errno));
    hand_over(socket_path, launch);
    return SingleInstanceOutcome{};
  }

  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  // A socket left by a copy that ended without cleaning up; the lock is ours,
  // so nobody else listens there.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text("socket", errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return std::unexpected(errno_text("bind " + socket_path.string(), errno));
  }
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return std::unexpected(errno_text("listen " + socket_path.string(), error));
  }
  std::array<int, 2> stop{};
  if (::pipe2(stop.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return std::unexpected(errno_text("pipe", error));
  }
  SingleInstanceOutcome outcome;
  outcome.guard = std::make_unique<LinuxGuard>(std::move(lock), std::move(listener), Fd(stop[0]), Fd(stop[1]),
                                               socket_path, std::move(on_second_launch));
  return outcome;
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
