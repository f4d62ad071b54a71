/*
 * Each test runs its body in a child process through EXPECT_EXIT and checks two things: that the
 * child exits with k_failure_status, and that stderr matches the given pattern. The fatal paths
 * covered are fail_process with a message, a failed allocation and an exception escaping a worker
 * thread.
 */
#include "lib/process/fatal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <thread>

namespace {

using mirelkin::process::k_failure_status;

TEST(FatalTest, FailProcessWritesMessageAndEndsWithFailureStatus) {
  EXPECT_EXIT(mirelkin::process::fail_process("boom: it broke"), testing::ExitedWithCode(k_failure_status),
              "^boom: it broke\n$");
}

TEST(FatalTest, ExhaustedMemoryReportsTheSizeAskedFor) {
  // 1 shifted left by 62 is 4611686018427387904, so the anchored message must name that exact byte
  // count; volatile makes the size a value read at run time.
  EXPECT_EXIT(
      {
        volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
        char* p = new char[huge];
        p[0] = 1;
      },
      testing::ExitedWithCode(k_failure_status), "^memory allocation of 4611686018427387904 bytes failed\n$");
}

TEST(FatalTest, ExceptionEscapingAWorkerThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        mirelkin::process::install_failure_handlers();
        std::thread t([] { throw std::runtime_error("worker failed"); });
        t.join();
      },
      testing::ExitedWithCode(k_failure_status), "worker failed");
}

}  // namespace
