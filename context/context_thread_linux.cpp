/*
 * Runs a body on a POSIX thread with an enlarged stack and blocks until it finishes. The body is
 * moved to the heap, and ownership passes to the thread entry, which frees it on return. Any
 * failure to prepare, start or join the thread ends the process with the system's error text.
 */
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "context/context_thread.h"
#include "lib/process/fatal.h"

namespace mirelkin::context {
namespace {

std::string system_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

[[noreturn]] void cannot_start(int code) {
  process::fail_process("unable to create thread with 8MiB stack: " + system_error_text(code));
}

// Has C linkage because pthread_create requires it. It takes back ownership of the heap body, so
// the body is freed when this frame ends.
extern "C" void* context_thread_main(void* arg) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  pthread_setname_np(pthread_self(), "mkn-context");
  // A failure escaping the body reaches std::terminate through this noexcept
  // frame, and the process's failure handlers end the process from here.
  (*body)();
  return nullptr;
}

}  // namespace

void run_on_context_thread(std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) cannot_start(rc);
  if (int rc = pthread_attr_setstacksize(&attr, k_context_thread_stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    cannot_start(rc);
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) cannot_start(rc);
  // Ownership is given up only after pthread_create succeeded; when creation fails the unique_ptr
  // still holds the body and the process ends.
  owned.release();  // the thread owns it now

  if (int jrc = pthread_join(thread, nullptr); jrc != 0) {
    process::fail_process("unable to join the application context thread: " + system_error_text(jrc));
  }
}

}  // namespace mirelkin::context
