/*
 * Checks the context-thread helpers. build_on_context_thread returns a built AppContext.
 * run_on_context_thread runs a body on another thread with at least k_context_thread_stack_size of
 * stack and joins it before returning. The failure tests cover a thread that cannot start,
 * build-time text that fails to parse, and an exception thrown in the body; each must end the
 * whole process with k_failure_status and a one-line message.
 */
#include "context/context_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#endif

#include "context/embedded_files.h"
#include "lib/process/fatal.h"

namespace {

using mirelkin::context::build_on_context_thread;
using mirelkin::context::k_context_thread_stack_size;
using mirelkin::context::run_on_context_thread;
using mirelkin::process::k_failure_status;

class ContextThreadTest : public testing::Test {
 protected:
  // The death tests start threads; re-running the test in a fresh process
  // keeps the child clear of the parent's threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ContextThreadTest, BuildsTheContextAndHandsItBack) {
  auto ctx = build_on_context_thread(mirelkin::context::embedded_file_table());
  EXPECT_EQ(ctx.config.identifier, "com.mirelkin.app");
  EXPECT_EQ(mirelkin::semver::to_string(ctx.package.version), "1.0.1");
  EXPECT_TRUE(ctx.embedded_files.asset_get("/rail.html").has_value());
}

// The sleep makes a missing join show up: if the call returned before the body ran to its end,
// finished would still be false.
TEST_F(ContextThreadTest, BodyRunsOnAnotherThreadAndIsJoinedBeforeReturning) {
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

#ifndef _WIN32
TEST_F(ContextThreadTest, ThreadHasAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  run_on_context_thread([&] {
    pthread_attr_t attr;
    // The reported stack may be rounded up, so the check below accepts any size at or above the
    // constant.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(k_context_thread_stack_size, 8u * 1024 * 1024);
  EXPECT_GE(stack_size, k_context_thread_stack_size);
}

// Leaves room for small allocations but none for another thread's stack.
void limit_address_space_to_current_use() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // The first field of statm is the program's total size in pages. The limit is that size plus 2
  // MiB (2u << 20 = 2,097,152 bytes), well short of the 8 MiB a new thread stack needs.
  rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

// The expected message names the stack size, then the system's error text and number.
TEST_F(ContextThreadTest, ThreadThatCannotStartEndsTheProcessWithTheSystemError) {
  EXPECT_EXIT(
      {
        limit_address_space_to_current_use();
        run_on_context_thread([] {});
      },
      testing::ExitedWithCode(k_failure_status),
      "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");
}
#endif

// fail_process runs only if the failure inside the thread did not end the process, and its message
// would not match the expected pattern.
TEST_F(ContextThreadTest, BuildTimeTextThatDoesNotParseEndsTheProcessFromTheThread) {
  EXPECT_EXIT(
      {
        run_on_context_thread([] { mirelkin::context::parse_build_time_version("1.0.1-"); });
        mirelkin::process::fail_process("the main thread went on");
      },
      testing::ExitedWithCode(k_failure_status), "^invalid version \"1\\.0\\.1-\": [^\n]+\n$");
}

// Handlers are installed first so that an exception escaping the body ends the process with the
// failure status and its what() text.
TEST_F(ContextThreadTest, UnhandledFailureInsideTheThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        mirelkin::process::install_failure_handlers();
        run_on_context_thread([] { throw std::runtime_error("context building broke"); });
        mirelkin::process::fail_process("the main thread went on");
      },
      testing::ExitedWithCode(k_failure_status), "^context building broke\n$");
}

}  // namespace
