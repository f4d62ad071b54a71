// The end of the program while its workers and pages are still calling the
// host: every way out ends with its own status and no fault.

#include <signal.h>

#include "tests/hostqt/engine_support.h"

namespace {

enum class End { quit, terminate };

// A copy of the busy kind (see engine_support.cpp) and how it is to end.
struct BusyCopy {
  End end = End::quit;
  int round = 0;
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  QByteArray out;
};

std::string describe(const BusyCopy& copy) {
  const QProcess& p = *copy.process;
  return std::string(copy.end == End::quit ? "quit" : "SIGTERM") + ", round " + std::to_string(copy.round) +
         ": " + (p.exitStatus() == QProcess::CrashExit ? "killed by signal " : "exit status ") +
         std::to_string(p.exitCode());
}

// Twenty ends of a copy whose three workers loop over waiting and queued
// calls (as the shell's link-list task does) and whose rail page keeps
// calling a command that a worker answers: half by the quit request on the
// main thread, half by SIGTERM, four copies at a time. The quit request ends
// with 0; SIGTERM ends the process by SIGTERM once the teardown is done;
// nothing else (an assertion, a fault) may end it.
TEST(HostLifecycle, EndingWhileWorkersAndPagesCallInEndsWithItsOwnStatus) {
  constexpr int k_rounds = 20;
  constexpr int k_at_once = 4;
  for (int first = 0; first < k_rounds; first += k_at_once) {
    std::vector<BusyCopy> copies(k_at_once);
    for (int i = 0; i < k_at_once; ++i) {
      copies[i].round = first + i;
      copies[i].end = copies[i].round % 2 == 0 ? End::quit : End::terminate;
      copies[i].process->start(QCoreApplication::applicationFilePath(), {"--child=busy"});
      ASSERT_TRUE(copies[i].process->waitForStarted(5000));
    }
    for (auto& copy : copies) {
      const bool busy = wait_until(
          [&] {
            copy.out += copy.process->readAllStandardOutput();
            return copy.out.contains("busy") || copy.process->state() == QProcess::NotRunning;
          },
          30000);
      ASSERT_TRUE(busy && copy.out.contains("busy"))
          << "round " << copy.round << ": the copy never got busy: " << copy.out.toStdString()
          << copy.process->readAllStandardError().toStdString();
    }
    for (auto& copy : copies) {
      if (copy.end == End::quit) {
        copy.process->write("q");
      } else {
        ASSERT_EQ(::kill(static_cast<pid_t>(copy.process->processId()), SIGTERM), 0);
      }
    }
    for (auto& copy : copies) {
      QProcess& p = *copy.process;
      const bool ended = wait_until([&] { return p.state() == QProcess::NotRunning; }, 20000);
      if (!ended) {
        p.kill();
        p.waitForFinished(2000);
      }
      const std::string err = p.readAllStandardError().toStdString();
      ASSERT_TRUE(ended) << "round " << copy.round << ": the copy did not end; " << err;
      const auto expected = copy.end == End::quit ? std::pair{QProcess::NormalExit, 0}
                                                  : std::pair{QProcess::CrashExit, SIGTERM};
      EXPECT_EQ(std::pair(p.exitStatus(), p.exitCode()), expected) << describe(copy) << "\n" << err;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
