#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>

#include <memory>
#include <string>

#include "context/context_thread.h"
#include "lib/process/fatal.h"

namespace mirelkin::context {
namespace {

std::string system_error_text(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string("unknown error");
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(code) + ")";
}

unsigned __stdcall context_thread_main(void* arg) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  // A failure escaping the body reaches std::terminate through this noexcept
  // frame, and the process's failure handlers end the process from here.
  (*body)();
  return 0;
}

}  // namespace

void run_on_context_thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // The size is a reservation, as on the other desktops, not committed memory.
  uintptr_t handle =
      _beginthreadex(nullptr, static_cast<unsigned>(k_context_thread_stack_size), context_thread_main,
                     owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    process::fail_process("unable to create thread with 8MiB stack: " + system_error_text(GetLastError()));
  }
  owned.release();  // the thread owns it now
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    DWORD code = GetLastError();
    CloseHandle(thread);
    process::fail_process("unable to join the application context thread: " + system_error_text(code));
  }
  CloseHandle(thread);
}

}  // namespace mirelkin::context
