// Before any header: the C++ library headers of some Windows toolchains
// define NOMINMAX themselves.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#endif

#include "lib/process/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace mirelkin::process {
namespace {

// Writes to descriptor 2 (standard error) in a loop, because one write may take only part of the
// bytes. It gives up on an error or a zero-byte write, since nothing is left to report that
// failure.
void write_all(const char* data, std::size_t size) noexcept {
  while (size > 0) {
#ifdef _WIN32
    int n = _write(2, data, static_cast<unsigned>(size));
#else
    ssize_t n = ::write(2, data, size);
#endif
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Neither path runs destructors or atexit handlers. On Windows, TerminateProcess ends the process
// at once, and _exit after it keeps the function from ever returning.
[[noreturn]] void end_now() noexcept {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), k_failure_status);
#endif
  ::_exit(k_failure_status);
}

[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  // No allocation here: format into a fixed buffer.
  char line[96];
  // snprintf returns the length the whole line would have had. When that length is 96 or more,
  // only the 95 stored characters are written, because the last byte holds the terminator.
  int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (n > 0)
    write_all(line,
              static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
  end_now();
}

void* allocate(std::size_t size) noexcept {
  // A request for zero bytes asks malloc for one, so a null result always means exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  auto a = static_cast<std::size_t>(align);
  // The alignment is raised to at least sizeof(void*), and the size is rounded up to a multiple of
  // it, as aligned_alloc requires. Example: size 10 at alignment 32 gives 32, size 40 gives 64,
  // and size 0 gives 0 and then 32.
  if (a < sizeof(void*)) a = sizeof(void*);
  std::size_t rounded = (size + a - 1) / a * a;
  if (rounded == 0) rounded = a;
#ifdef _WIN32
  void* p = _aligned_malloc(rounded, a);
#else
  void* p = std::aligned_alloc(a, rounded);
#endif
  // Reports the size that was asked for, not the rounded one.
  if (p == nullptr) allocation_failed(size);
  return p;
}

// Memory from _aligned_malloc must go back through _aligned_free on Windows, while aligned_alloc
// memory goes to free. For this reason every aligned delete comes here, and the plain deletes call
// free.
void release_aligned(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

// When terminate runs with an exception in flight, for example one escaping a thread, its what()
// text becomes the message. Thrown values of other types give "unknown failure".
[[noreturn]] void on_terminate() noexcept {
  std::string message = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown failure";
    }
  }
  fail_process(message);
}

}  // namespace

void fail_process(std::string_view message) noexcept {
  write_all(message.data(), message.size());
  write_all("\n", 1);
  end_now();
}

void install_failure_handlers() noexcept { std::set_terminate(on_terminate); }

}  // namespace mirelkin::process

// Exhausted memory is a failure like any other: report the size and end.
void* operator new(std::size_t size) { return mirelkin::process::allocate(size); }
void* operator new[](std::size_t size) { return mirelkin::process::allocate(size); }
// The nothrow forms also go through allocate, so exhausted memory ends the process here as well
// instead of giving null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return mirelkin::process::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return mirelkin::process::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return mirelkin::process::allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return mirelkin::process::allocate_aligned(size, a);
}
// The plain forms pair with allocate's malloc, so free releases them; the size argument is
// ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mirelkin::process::release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mirelkin::process::release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  mirelkin::process::release_aligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  mirelkin::process::release_aligned(p);
}
