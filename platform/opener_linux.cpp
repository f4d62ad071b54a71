// Opening with the default application on Linux: xdg-open with the target
// as its only argument. The child is reaped on a detached thread so that no
// zombie is left behind.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace mirelkin::platform {

std::expected<void, std::string> open_with_default_app(std::string_view target) {
  if (target.empty()) return std::unexpected(std::string("nothing to open"));
  // xdg-open would read a leading dash as one of its options.
  if (target.front() == '-') return std::unexpected("refusing to open a target that begins with '-'");
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("target holds a NUL byte"));
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return std::unexpected("cannot start xdg-open: " + std::string(std::strerror(error)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace mirelkin::platform
