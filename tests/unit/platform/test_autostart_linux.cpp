/*
 * Tests the Linux autostart code. xdg::exec_value must quote a program path so that read_exec, a
 * desktop-entry Exec parser written here, splits it back into the same arguments.
 * xdg::autostart_entry_enabled must honour Hidden and the GNOME switch in the main group only. The
 * object from make_autostart is driven through enable, is_enabled and disable. It runs against a
 * temporary HOME and XDG_CONFIG_HOME whose names hold spaces and quotes.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/xdg.h"
#include "tests/unit/platform/temp_env.h"

namespace mirelkin::platform {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Splits an Exec value the way a desktop-entry reader does: the string
// escapes first, then the quoting, then "%%".
std::vector<std::string> read_exec(std::string_view value) {
  // First pass: \n, \t, \r and \s become their characters, and any other escaped character is kept
  // without its backslash, so "\\\\" leaves "\\" for the quoting pass. A lone backslash at the end
  // stays as it is.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c);
    } else {
      unescaped.push_back(value[i]);
    }
  }
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  // Second pass: spaces end words outside quotes. A quote starts a word even when it is empty,
  // which is why in_word is set. Inside quotes a backslash takes the next character literally, and
  // outside them "%%" becomes "%".
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        word.push_back(unescaped[++i]);
      } else {
        word.push_back(c);
      }
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      word.push_back('%');
      ++i;
      in_word = true;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

TEST(XdgExecValue, QuotesWhatNeedsQuoting) {
  struct Row {
    const char* name;
    std::string program;
    std::string expected;
  };
  // Example, the double-quote row: the Exec text is "/opt/a\\"b/mirelkin" --hidden. The first pass
  // turns the doubled backslash into one, leaving "/opt/a\"b/mirelkin". The second pass unquotes
  // that to /opt/a"b/mirelkin. A path with only % needs no quotes, just the doubling.
  const Row rows[] = {
      {"plain path", "/opt/mirelkin/mirelkin", "/opt/mirelkin/mirelkin --hidden"},
      {"space", "/opt/My Apps/mirelkin", "\"/opt/My Apps/mirelkin\" --hidden"},
      {"double quote", "/opt/a\"b/mirelkin", "\"/opt/a\\\\\"b/mirelkin\" --hidden"},
      {"dollar and backtick", "/opt/$HOME`id`/m", "\"/opt/\\\\$HOME\\\\`id\\\\`/m\" --hidden"},
      {"backslash", "/opt/a\\b/m", "\"/opt/a\\\\\\\\b/m\" --hidden"},
      {"percent", "/opt/100%/m", "/opt/100%%/m --hidden"},
      {"semicolon and ampersand", "/opt/a;b&c/m", "\"/opt/a;b&c/m\" --hidden"},
      {"newline", "/opt/a\nb/m", "\"/opt/a\\nb/m\" --hidden"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto value = xdg::exec_value(row.program, {"--hidden"});
    EXPECT_EQ(value, row.expected);
    // Round trip: whatever exec_value writes must read back as exactly the program and its
    // argument.
    EXPECT_EQ(read_exec(value), (std::vector<std::string>{row.program, "--hidden"}));
  }
}

TEST(XdgAutostartEntry, EnabledUnlessSwitchedOff) {
  struct Row {
    const char* name;
    const char* text;
    bool enabled;
  };
  // Only keys in the [Desktop Entry] group count. Spaces around '=' are allowed, and a line
  // starting with '#' is ignored.
  const Row rows[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
      {"gnome switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"gnome switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"spaces around equals", "[Desktop Entry]\nHidden = true\n", false},
      {"other group does not count", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"comment does not count", "[Desktop Entry]\n#Hidden=true\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xdg::autostart_entry_enabled(row.text), row.enabled);
  }
}

class AutostartLinux : public ::testing::Test {
 protected:
  // The home folder's name holds a space and quotes, and the config folder "conf ig" a space, so
  // paths must survive quoting. The ScopedEnv members are built after home_, which they read. They
  // are destroyed before it, so the variables are restored before the folder goes.
  AutostartLinux()
      : home_(" home \"q\""),
        home_env_("HOME", home_.path().string()),
        config_env_("XDG_CONFIG_HOME", (home_.path() / "conf ig").string()) {}
  // The entry file is named after the first argument of make_autostart, inside
  // $XDG_CONFIG_HOME/autostart.
  std::filesystem::path entry() const { return home_.path() / "conf ig" / "autostart" / "Mirelkin.desktop"; }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
};

TEST_F(AutostartLinux, EnableCheckDisable) {
  const std::filesystem::path program = home_.path() / "My \"Apps\" $x" / "mirelkin";
  auto autostart = make_autostart("Mirelkin", program, {"--hidden"});
  ASSERT_EQ(autostart->is_enabled(), false);

  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
  const std::string text = read_text(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Mirelkin\n"), std::string::npos) << text;
  const auto exec_at = text.find("\nExec=");
  ASSERT_NE(exec_at, std::string::npos);
  const auto exec_end = text.find('\n', exec_at + 1);
  // exec_at points at the newline of "\nExec=", so +6 skips those six characters to the value.
  EXPECT_EQ(read_exec(text.substr(exec_at + 6, exec_end - exec_at - 6)),
            (std::vector<std::string>{program.string(), "--hidden"}));
  // Nothing but the entry is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()), {}), 1);

  // Enabling again rewrites the same entry.
  ASSERT_TRUE(autostart->enable());
  // Byte-for-byte equal, so a second enable changes nothing in the file.
  EXPECT_EQ(read_text(entry()), text);

  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(autostart->is_enabled(), false);
  // Disabling when there is no entry still reports success.
  EXPECT_TRUE(autostart->disable()) << "a missing entry is already disabled";
}

TEST_F(AutostartLinux, EntrySwitchedOffBySessionIsNotEnabledAndEnableTurnsItOn) {
  auto autostart = make_autostart("Mirelkin", "/opt/mirelkin/mirelkin", {"--hidden"});
  // An existing entry with Hidden=true counts as not enabled, and enable must replace it with one
  // that is.
  write_text(entry(),
             "[Desktop Entry]\nType=Application\nExec=/opt/mirelkin/mirelkin --hidden\nHidden=true\n");
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(AutostartLinux, ConfigFolderFallsBackToHomeDotConfig) {
  // Constructed after the fixture's ScopedEnv and destroyed first, so the fixture's value is back
  // before it restores the original.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  auto autostart = make_autostart("Mirelkin", "/opt/mirelkin/mirelkin", {"--hidden"});
  ASSERT_TRUE(autostart->enable());
  EXPECT_TRUE(std::filesystem::exists(home_.path() / ".config" / "autostart" / "Mirelkin.desktop"));
  EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(AutostartLinux, ErrorsAreReported) {
  // The autostart folder is a file: the entry can be neither written nor read.
  write_text(home_.path() / "conf ig" / "autostart", "not a folder");
  auto autostart = make_autostart("Mirelkin", "/opt/mirelkin/mirelkin", {"--hidden"});
  EXPECT_FALSE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), false);
  // A name containing a parent-folder step makes enable fail.
  EXPECT_FALSE(make_autostart("../evil", "/x", {})->enable());
}

}  // namespace
}  // namespace mirelkin::platform
