#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/opener.h"
#include "tests/unit/platform/temp_env.h"

namespace mirelkin::platform {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// A stub xdg-open first on PATH that writes each of its arguments, one per
// line, to a file.
class OpenerLinux : public ::testing::Test {
 protected:
  OpenerLinux() : path_env_("PATH", bin_.path().string() + ":/usr/bin:/bin") {
    write_text(bin_.path() / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                             (bin_.path() / "args.tmp").string() + "\"\nmv \"" +
                                             (bin_.path() / "args.tmp").string() + "\" \"" +
                                             args_file().string() + "\"\n");
    ::chmod((bin_.path() / "xdg-open").c_str(), 0755);
  }
  std::filesystem::path args_file() const { return bin_.path() / "args"; }
  std::optional<std::string> wait_for_args() const {
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(args_file())) return read_text(args_file());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  TempDir bin_;
  ScopedEnv path_env_;
};

TEST_F(OpenerLinux, TargetIsOneArgumentAndNeverReachesAShell) {
  const char* targets[] = {
      "https://mirelkin.test/app?x=1&y=$(touch /tmp/pwned)",
      "/home/ana/Muat turun/Laporan; rm -rf ~.pdf",
      "mailto:ana@example.org",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    std::filesystem::remove(args_file());
    ASSERT_TRUE(open_with_default_app(target));
    EXPECT_EQ(wait_for_args(), std::string(target) + "\n");
  }
}

TEST_F(OpenerLinux, RefusesWhatWouldBeReadAsAnOption) {
  EXPECT_FALSE(open_with_default_app("--manual"));
  EXPECT_FALSE(open_with_default_app("-"));
  EXPECT_FALSE(open_with_default_app(""));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST(OpenerLinuxMissing, ErrorWhenXdgOpenCannotStart) {
  TempDir empty;
  ScopedEnv path_env("PATH", empty.path().string());
  const auto result = open_with_default_app("https://mirelkin.test/");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("xdg-open"), std::string::npos);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The handler is started with the environment the process was started
// with: a variable set since is not in it, and one changed since has the
// value it had at the start. (The process sets variables for itself and its
// engine after it started, which a viewer or a browser started for the user
// must not inherit.)
TEST(OpenerEnvironment, IsTheOneTheProcessWasStartedWith) {
  const std::optional<std::string> path_at_start = variable("PATH");
  const std::optional<std::string> backend_at_start = variable("QT_QUICK_BACKEND");
  ASSERT_TRUE(path_at_start.has_value()) << "the test needs a PATH";

  TempDir bin;
  const auto record = bin.path() / "env";
  // The stub writes its environment, NUL-separated, and names no program
  // through PATH (it gets the PATH of the start, without this folder).
  write_text(bin.path() / "xdg-open", "#!/bin/sh\n/usr/bin/env -0 > '" + record.string() +
                                          ".tmp' && /bin/mv '" + record.string() + ".tmp' '" +
                                          record.string() + "'\n");
  ::chmod((bin.path() / "xdg-open").c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string() + ":" + *path_at_start);
  ScopedEnv backend("QT_QUICK_BACKEND", "set-since-the-start");

  ASSERT_TRUE(open_with_default_app("https://mirelkin.test/"));
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(record)) << "the handler was not started";

  std::map<std::string, std::string> seen;
  const std::string text = read_text(record);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    const std::string entry = text.substr(at, end - at);
    const std::size_t equals = entry.find('=');
    seen[entry.substr(0, equals)] = entry.substr(equals + 1);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_EQ(seen["PATH"], *path_at_start);
  if (backend_at_start) {
    EXPECT_EQ(seen["QT_QUICK_BACKEND"], *backend_at_start);
  } else {
    EXPECT_FALSE(seen.contains("QT_QUICK_BACKEND")) << seen["QT_QUICK_BACKEND"];
  }
}

}  // namespace
}  // namespace mirelkin::platform
