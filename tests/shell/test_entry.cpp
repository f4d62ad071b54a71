// The program's entry against a stand-in backend: building and running the
// application are this file's own, so the whole start-up road runs here up
// to the event loop (in a child process, since the entry never returns).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "context/app_context.h"
#include "host/app.h"
#include "src/entry.h"
#include "src/links.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace {

// What the stand-in backend does when asked to build.
enum class BuildOutcome { succeed, fail };
BuildOutcome g_outcome = BuildOutcome::succeed;

// Exit codes of the child when a check fails before the event loop.
constexpr int k_bad_builder = 3;
constexpr int k_bad_context = 4;
constexpr int k_setup_failed = 5;
constexpr int k_bad_after_setup = 6;

class EntryApp : public mirelkin::testing::RecordingApp {
 public:
  explicit EntryApp(mirelkin::host::AppBuilder b) : builder(std::move(b)) {}
  mirelkin::host::AppBuilder builder;

 protected:
  const mirelkin::host::StateStore& states() const override { return builder.states; }
};

}  // namespace

namespace mirelkin::host {

Result<std::unique_ptr<App>> build_application(AppBuilder builder,
                                               std::shared_ptr<const context::AppContext> context, int argc,
                                               char** argv) {
  if (g_outcome == BuildOutcome::fail) return std::unexpected("no event loop");
  using F = AppBuilder::Facility;
  if (builder.facilities != std::vector<F>{F::single_instance, F::notifications, F::opener, F::autostart} ||
      builder.autostart_arguments != std::vector<std::string>{"--hidden"} || !builder.setup_hook ||
      !builder.invoke || !builder.window_event || !builder.second_instance_handler) {
    std::_Exit(k_bad_builder);
  }
  if (!context || context->config.version != "1.0.1") std::_Exit(k_bad_context);
  auto app = std::make_unique<EntryApp>(std::move(builder));
  app->args.assign(argv, argv + argc);
  return app;
}

void run_event_loop(std::unique_ptr<App> app) {
  auto& entry = static_cast<EntryApp&>(*app);
  auto setup = entry.builder.setup_hook(entry);
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    std::_Exit(k_setup_failed);
  }
  bool hidden = !entry.window("main")->visible;
  if (entry.view("rail") == nullptr || entry.view("mirel") == nullptr || !entry.tray ||
      entry.app_state<shell::Active>()->label != "mirel") {
    std::_Exit(k_bad_after_setup);
  }
  std::_Exit(hidden ? 10 : 0);
}

}  // namespace mirelkin::host

namespace mirelkin::shell {
namespace {

TEST(ProgramEntryDeathTest, BuildsAndRunsTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char arg0[] = "mirelkin";
  char hidden[] = "--hidden";
  char* plain[] = {arg0, nullptr};
  char* with_hidden[] = {arg0, hidden, nullptr};
  EXPECT_EXIT(program_entry(1, plain), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(program_entry(2, with_hidden), ::testing::ExitedWithCode(10), "");
}

TEST(ProgramEntryDeathTest, BuildFailureEndsWithTheFailureStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_outcome = BuildOutcome::fail;
  char arg0[] = "mirelkin";
  char* argv[] = {arg0, nullptr};
  EXPECT_EXIT(program_entry(1, argv), ::testing::ExitedWithCode(101),
              "^Mirelkin failed to start: no event loop\n$");
  g_outcome = BuildOutcome::succeed;
}

}  // namespace
}  // namespace mirelkin::shell
