// Known folders, the program's path, path text, and opening with the
// default application (run.sh points Wine's browser launcher at a stub that
// writes its arguments to $MIRELKIN_OPEN_LOG).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "platform/opener.h"

namespace mirelkin::platform {
namespace {

// Gives empty text when the variable is not set, because the call then returns 0.
std::wstring environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD got = ::GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
  return std::wstring(buffer, got);
}

TEST(FoldersWindows, KnownFolders) {
  const auto downloads = downloads_folder();
  ASSERT_TRUE(downloads) << downloads.error();
  EXPECT_TRUE(downloads->is_absolute());
  EXPECT_EQ(downloads->filename(), L"Downloads");
  // The Downloads folder must sit directly in the user's profile folder.
  EXPECT_EQ(downloads->parent_path(), std::filesystem::path(environment(L"USERPROFILE")));

  const auto local = local_app_data_folder();
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, std::filesystem::path(environment(L"LOCALAPPDATA")));
}

TEST(FoldersWindows, ExecutablePath) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // This is the test program's own file name, not the main program's.
  EXPECT_EQ(path->filename(), L"mirelkin_folders_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(*path));
}

TEST(FoldersWindows, PathDisplayTextReplacesUnpairedSurrogates) {
  // UTF-8 output: ü becomes C3 BC and the pair for U+1F600 becomes F0 9F 98 80.
  EXPECT_EQ(path_display_text(L"C:\\Users\\ana\\Downloads\\Laporan \u00fc \U0001F600.pdf"),
            "C:\\Users\\ana\\Downloads\\Laporan \xC3\xBC \xF0\x9F\x98\x80.pdf");
  // A lone high surrogate and a lone low surrogate, each with no partner, each become EF BF BD.
  // The literal breaks before "b" so that b is not read as a hex digit.
  const std::wstring odd = std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00) + L".txt";
  EXPECT_EQ(path_display_text(odd),
            "C:\\a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD.txt");
}

std::string read_log(const std::string& windows_path) {
  std::ifstream in(windows_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenerWindows, AddressGoesToTheDefaultHandlerAsOneArgument) {
  const char* log = std::getenv("MIRELKIN_OPEN_LOG");
  if (!log) GTEST_SKIP() << "run through tests/win32/run.sh";
  // Wine shows the Unix file system as drive Z:.
  std::string windows_log = std::string("Z:") + log;
  // A Unix path such as /tmp/x.log becomes Z:\tmp\x.log.
  for (auto& c : windows_log) c = c == '/' ? '\\' : c;
  const std::string address = "https://mirelkin.test/app?app=windows&appv=1.0.1";
  ASSERT_TRUE(open_with_default_app(address));
  std::string seen;
  // Polls for up to 500 × 20 ms, about 10 s, because the handler writes its log after
  // open_with_default_app returns.
  for (int i = 0; i < 500 && seen.find(address) == std::string::npos; ++i) {
    ::Sleep(20);
    seen = read_log(windows_log);
  }
  // The address directly followed by a newline shows it reached the stub whole, with its '?' and
  // '&' not splitting it.
  EXPECT_NE(seen.find(address + "\n"), std::string::npos) << seen;
}

TEST(OpenerWindows, MissingFileIsAnError) {
  EXPECT_FALSE(open_with_default_app("C:\\no such folder\\Laporan.pdf"));
  EXPECT_FALSE(open_with_default_app(""));
  // 0xFF can never occur in UTF-8, so the text is refused before any file lookup.
  EXPECT_FALSE(open_with_default_app("C:\\bad\xFFname.pdf")) << "not UTF-8";
}

}  // namespace
}  // namespace mirelkin::platform
