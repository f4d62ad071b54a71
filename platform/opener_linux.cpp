// Opening with the default application on Linux: xdg-open with the target
// as its only argument, in the environment the program was started with.
// The child is reaped on a detached thread so that no zombie is left behind.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/opener.h"

extern char** environ;

namespace mirelkin::platform {

namespace {

std::vector<std::string> copy_of_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The one-use tokens of the program's own launch (startup
    // notification, window activation) are its first window's; a program
    // started later must not present them as its own.
    if (text.starts_with("DESKTOP_STARTUP_ID=") || text.starts_with("XDG_ACTIVATION_TOKEN=")) continue;
    entries.emplace_back(text);
  }
  return entries;
}

// Copied while the process starts, before main runs: afterwards the program
// sets variables for itself and its engine (how to draw, the engine's
// sandbox switch), and a viewer or a browser started for the user must not
// draw in software or run without its sandbox because of them. Never
// changed afterwards, so any thread may read it.
const std::vector<std::string> k_start_environment = copy_of_environment();

}  // namespace

std::expected<void, std::string> open_with_default_app(std::string_view target) {
  if (target.empty()) return std::unexpected(std::string("nothing to open"));
  // xdg-open would read a leading dash as one of its options.
  if (target.front() == '-') return std::unexpected("refusing to open a target that begins with '-'");
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("target holds a NUL byte"));
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  // posix_spawnp reads these and writes none of them.
  std::vector<char*> envp;
  envp.reserve(k_start_environment.size() + 1);
  for (const std::string& entry : k_start_environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // xdg-open is looked for on the process's PATH as it is now.
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
  if (error != 0) return std::unexpected("cannot start xdg-open: " + std::string(std::strerror(error)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace mirelkin::platform
