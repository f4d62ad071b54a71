/*
 * Covers how folders are found on Linux. xdg::user_dir parses user-dirs.dirs text for one key; it
 * expands only a leading $HOME and accepts only quoted results that end up absolute.
 * downloads_folder reads that file from $XDG_CONFIG_HOME or ~/.config and otherwise uses
 * ~/Downloads. local_app_data_folder takes an absolute $XDG_DATA_HOME or ~/.local/share.
 * executable_path and path_display_text are checked as well.
 */
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/xdg.h"
#include "tests/unit/platform/temp_env.h"

namespace mirelkin::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(XdgUserDir, Table) {
  struct Row {
    const char* name;
    const char* text;
    std::optional<std::filesystem::path> expected;
  };
  // "$HOME/" gives the home folder with no trailing slash, a later line for the same key overrides
  // an earlier one, and a CR before the newline is dropped. "$HOMEX" is left unexpanded, so the
  // path stays relative and is refused.
  const Row rows[] = {
      {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Muat turun\"\n", "/home/ana/Muat turun"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/ana"},
      {"escaped quote and dollar", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\$c\"\n", "/home/ana/a\"b$c"},
      {"among other keys and comments",
       "# written by "
       "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Unduhan\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/ana/Unduhan"},
      {"last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/ana/two"},
      {"CRLF lines", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\r\n", "/home/ana/dl"},
      {"missing key", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"longer key is another key", "XDG_DOWNLOAD_DIRX=\"/x\"\n", std::nullopt},
      {"relative path is not allowed", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/dl\n", std::nullopt},
      {"unterminated quote", "XDG_DOWNLOAD_DIR=\"$HOME/dl\n", std::nullopt},
      {"other variable is not expanded", "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
      {"commented out", "#XDG_DOWNLOAD_DIR=\"/x\"\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xdg::user_dir(row.text, "XDG_DOWNLOAD_DIR", "/home/ana"), row.expected);
  }
}

TEST(FoldersLinux, DownloadsFolderFromUserDirsOrHomeDownloads) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  // With XDG_CONFIG_HOME unset and no ~/.config/user-dirs.dirs, the answer is ~/Downloads.
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads") << "no user-dirs.dirs";

  write_text(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Muat turun\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Muat turun");

  // Pointing XDG_CONFIG_HOME at an empty folder hides the ~/.config file, so the fallback returns
  // until cfg/user-dirs.dirs is written.
  ScopedEnv other_config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads") << "the file is read from $XDG_CONFIG_HOME";
  write_text(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(downloads_folder(), std::filesystem::path("/srv/dl"));
}

TEST(FoldersLinux, LocalAppDataFolder) {
  ScopedEnv home_env("HOME", "/home/ana");
  {
    ScopedEnv data_env("XDG_DATA_HOME", "/data/ana");
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/data/ana"));
  }
  // An unset value and a relative one both fall back to ~/.local/share.
  for (const auto& unset : {std::optional<std::string>{}, std::optional<std::string>{"relative/path"}}) {
    ScopedEnv data_env("XDG_DATA_HOME", unset);
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/home/ana/.local/share"));
  }
}

TEST(FoldersLinux, ExecutablePathIsThisProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // Expects the test binary's own file name, so this depends on the build target's name.
  EXPECT_EQ(path->filename(), "platform_test_folders_linux");
}

TEST(FoldersLinux, PathDisplayText) {
  EXPECT_EQ(path_display_text("/home/ana/Muat turun/Laporan ü.pdf"), "/home/ana/Muat turun/Laporan ü.pdf");
  // A byte that is not valid UTF-8 is replaced with U+FFFD, whose UTF-8 bytes are EF BF BD, and
  // the rest of the path is kept.
  EXPECT_EQ(path_display_text("/home/ana/caf\xE9.pdf"), "/home/ana/caf\xEF\xBF\xBD.pdf");
}

}  // namespace
}  // namespace mirelkin::platform
