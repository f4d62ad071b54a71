#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

}  // namespace
}  // namespace mirelkin::platform
