// The context thread on Windows: the body runs on a thread of its own with an
// 8 MiB stack and is joined before the call returns; a thread that cannot
// start, and a failure inside the thread, end the process with their text.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "context/context_thread.h"
#include "lib/process/fatal.h"

namespace {

using mirelkin::context::k_context_thread_stack_size;
using mirelkin::context::run_on_context_thread;
using mirelkin::process::k_failure_status;

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

#if defined(__x86_64__)
// A system call of the Linux kernel that Wine runs on, made directly: Wine
// has no Windows call that limits the address space.
long long linux_call(long long number, long long a = 0, long long b = 0, long long c = 0, long long d = 0) {
  long long result;
  register long long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
}
#endif

// Under Wine: limits the address space of the Linux process to what it uses
// now plus 2 MiB, so that reserving more memory fails once what Wine has
// reserved for itself is used up. False when that cannot be done here.
bool limit_wine_address_space() {
#if defined(__x86_64__)
  constexpr long long k_getpid = 39, k_prlimit64 = 302, k_rlimit_as = 9;
  char path[64];
  std::snprintf(path, sizeof path, "Z:\\proc\\%lld\\statm", linux_call(k_getpid));
  std::FILE* statm = std::fopen(path, "r");
  if (!statm) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  struct {
    std::uint64_t current, maximum;
  } limit{pages * 4096 + (2u << 20), pages * 4096 + (2u << 20)};
  return linux_call(k_prlimit64, 0, k_rlimit_as, reinterpret_cast<long long>(&limit)) == 0;
#else
  return false;
#endif
}

// Reserves every free part of the address space but one of `left` bytes:
// enough for a small thread's stack, too little for the context thread's.
void leave_only(std::size_t left) {
  void* large = nullptr;
  std::size_t large_size = 0;
  for (std::size_t size = std::size_t{1} << 40; size >= (64u << 10); size /= 2) {
    while (void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
      if (!large && size > left) {
        large = block;
        large_size = size;
      }
    }
  }
  if (!large) return;
  ::VirtualFree(large, 0, MEM_RELEASE);
  ::VirtualAlloc(large, large_size - left, MEM_RESERVE, PAGE_NOACCESS);
}

unsigned __stdcall return_at_once(void*) { return 0; }

TEST(ContextThreadWin, BodyRunsOnAnotherThreadAndIsJoinedBeforeReturning) {
  std::thread::id body_thread;
  bool finished = false;
  run_on_context_thread([&] {
    body_thread = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  EXPECT_TRUE(finished);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(ContextThreadWin, ThreadHasAnEightMebibyteStack) {
  ULONG_PTR low = 0, high = 0;
  run_on_context_thread([&] { ::GetCurrentThreadStackLimits(&low, &high); });
  EXPECT_EQ(k_context_thread_stack_size, 8u * 1024 * 1024);
  EXPECT_GE(high - low, k_context_thread_stack_size);
}

TEST(ContextThreadWin, ThreadThatCannotStartEndsTheProcessWithTheSystemError) {
  if (!under_wine()) GTEST_SKIP() << "limits the address space through Wine's host";
  EXPECT_EXIT(
      {
        if (!limit_wine_address_space()) {
          std::fprintf(stderr, "cannot limit the address space\n");
          std::fflush(stderr);
          std::_Exit(3);
        }
        leave_only(std::size_t{4} << 20);
        // A small thread still starts: what fails next is the 8 MiB stack.
        const auto small = _beginthreadex(nullptr, 1u << 20, return_at_once, nullptr,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (small == 0) {
          std::fprintf(stderr, "a thread with a 1 MiB stack cannot start either\n");
          std::fflush(stderr);
          std::_Exit(4);
        }
        ::WaitForSingleObject(reinterpret_cast<HANDLE>(small), INFINITE);
        ::CloseHandle(reinterpret_cast<HANDLE>(small));
        run_on_context_thread([] {});
      },
      testing::ExitedWithCode(k_failure_status),
      "^unable to create thread with 8MiB stack: .+ \\(os error \\d+\\)\n$");
}

TEST(ContextThreadWin, UnhandledFailureInsideTheThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        mirelkin::process::install_failure_handlers();
        run_on_context_thread([] { throw std::runtime_error("context building broke"); });
        mirelkin::process::fail_process("the main thread went on");
      },
      testing::ExitedWithCode(k_failure_status), "^context building broke\n$");
}

}  // namespace
