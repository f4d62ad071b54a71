#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "platform/end_requests.h"

namespace mirelkin::platform {

namespace {

// Longer than any end the program allows itself.
constexpr unsigned k_last_resort_seconds = 15;

int g_write_end = -1;
volatile sig_atomic_t g_requested = 0;

void on_signal(int number) {
  // Only what is safe in a signal handler: one write, an alarm, errno kept.
  const int saved = errno;
  if (!g_requested) {
    g_requested = 1;
    ::alarm(k_last_resort_seconds);
  }
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(g_write_end, &byte, 1);
  errno = saved;
}

}  // namespace

int catch_end_requests() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_write_end = ends[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Not reset after the first: every request reaches the pipe, none ends
  // the process by itself.
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  return ends[0];
}

void end_by_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  std::_Exit(128 + number);
}

}  // namespace mirelkin::platform
