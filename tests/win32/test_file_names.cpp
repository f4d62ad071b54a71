// Download file names in UTF-16, as Windows paths hold them: cutting to what
// NTFS takes, numbering beside a taken name, making each character show as
// itself; and making a file under a name nobody holds, removed again only
// while untouched, under Wine.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/text/file_name.h"
#include "platform/new_file.h"
#include "tests/support/repeat.h"

namespace mirelkin {
namespace {

using namespace std::string_literals;

using mirelkin::testing::repeat;

// Each row gives the name, the number n, the limit in UTF-16 units and the exact result; n of 0
// adds no " (n)", as the first row shows.
TEST(FileNamesWindows, CutAndNumberedInUtf16Units) {
  struct Row {
    const char* name;
    std::wstring file_name;
    unsigned n;
    std::size_t max_units;
    std::wstring expected;
  };
  const std::wstring grin = L"\U0001F600";  // a surrogate pair: two units
  // Worked numbers: 242 + ".pdf" is 246 units; 130 pairs are 260 units, and under 245 only 122
  // whole pairs (244 units) fit, since a lone high surrogate would fill 245; " (7).txt" takes 8 of
  // 246 units, leaving 238 for 119 pairs; the last name fits and only gets " (2)" before its
  // extension.
  const Row rows[] = {
      {"ASCII keeps its extension", repeat(L"a", 300) + L".pdf", 0, 246, repeat(L"a", 242) + L".pdf"},
      {"a pair is never split", repeat(grin, 130), 0, 245, repeat(grin, 122)},
      {"pairs, numbered", repeat(grin, 130) + L".txt", 7, 246, repeat(grin, 119) + L" (7).txt"},
      {"a name that fits", L"Laporan \u00fc.pdf", 2, 246, L"Laporan \u00fc (2).pdf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path got = text::numbered_file_name(row.file_name, row.n, row.max_units);
    EXPECT_EQ(got.native(), row.expected);
    // On Windows native() is a std::wstring, so size() counts UTF-16 units, the same unit as
    // max_units.
    EXPECT_LE(got.native().size(), row.max_units);
  }
}

TEST(FileNamesWindows, CharactersThatDoNotShowAsThemselvesInUtf16) {
  // U+202E would turn the text after it around on screen; it becomes a single '_'.
  EXPECT_EQ(text::visible_file_name(L"invoice\u202E"
                                    L"fdp.exe")
                .native(),
            L"invoice_fdp.exe");
  // The s suffix makes a std::wstring that keeps the embedded NUL. Each literal ends after a \x
  // escape because a following c, d or e would be read as one more hex digit. NUL, 0x1F, 0x7F,
  // 0x85 and U+2066 each become one '_'.
  EXPECT_EQ(text::visible_file_name(L"a\0b\x1F"
                                    L"c\x7F"
                                    L"d\x85"
                                    L"e\u2066.txt"s)
                .native(),
            L"a_b_c_d_e_.txt");
  // An unpaired surrogate, which NTFS names may hold, stays as it is.
  const std::wstring odd = std::wstring(L"a") + wchar_t(0xD800) + L"\u200F.txt";
  // Only the mark after the lone 0xD800 is replaced; the surrogate stays one unit as it was.
  EXPECT_EQ(text::visible_file_name(odd).native(), std::wstring(L"a") + wchar_t(0xD800) + L"_.txt");
  // A valid pair and a printable non-ASCII letter pass through unchanged.
  EXPECT_EQ(text::visible_file_name(L"\U0001F600 \u00fc.pdf").native(), L"\U0001F600 \u00fc.pdf");
}

// Gives an empty folder of that name under the temp path, deleting whatever an earlier run left
// there so tests never find old files. GetTempPathW returns the count without the terminating NUL,
// so the wstring holds no NUL.
std::filesystem::path temp_folder(const wchar_t* name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD got = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::filesystem::path folder = std::filesystem::path(std::wstring(buffer, got)) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(NewFileWindows, MadeOnlyWhereNothingIs) {
  const auto folder = temp_folder(L"mirelkin-new-file");
  // The result has two layers: the outer one says whether the call failed, and the inner optional
  // says whether a file was made.
  const auto made = platform::create_new_file(folder / L"Laporan \u00fc.bin");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / L"Laporan \u00fc.bin"));
  EXPECT_EQ(std::filesystem::file_size(folder / L"Laporan \u00fc.bin"), 0u);

  std::filesystem::create_directory(folder / L"folder");
  // A name taken by a file and one taken by a folder both give success with no file, not an error.
  for (const wchar_t* taken : {L"Laporan \u00fc.bin", L"folder"}) {
    const auto again = platform::create_new_file(folder / taken);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
  }
  // A parent folder that does not exist is a failure of the outer layer.
  EXPECT_FALSE(platform::create_new_file(folder / L"missing" / L"a.bin")) << "no such folder";
  std::filesystem::remove_all(folder);
}

TEST(NewFileWindows, RemovedOnlyWhileUntouched) {
  const auto folder = temp_folder(L"mirelkin-held-file");
  const auto file = folder / L"held.bin";

  auto made = platform::create_new_file(file);
  ASSERT_TRUE(made && made->has_value());
  // The handle from the same create_new_file call proves the file is the one made here; it is
  // still empty, so it goes.
  EXPECT_TRUE(platform::remove_file_if_untouched(file, **made));
  EXPECT_FALSE(std::filesystem::exists(file));

  made = platform::create_new_file(file);
  ASSERT_TRUE(made && made->has_value());
  // Nonempty content means the file is no longer untouched and must be kept.
  std::ofstream(file) << "milik pengguna\n";
  EXPECT_FALSE(platform::remove_file_if_untouched(file, **made)) << "written to";
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);

  made = platform::create_new_file(file);
  ASSERT_TRUE(made && made->has_value());
  std::ofstream(folder / L"other.bin").close();
  // The replacement is also empty, so size alone cannot tell it apart; the function must see that
  // the file at that name is not the one it made.
  ASSERT_TRUE(::MoveFileExW((folder / L"other.bin").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(platform::remove_file_if_untouched(file, **made)) << "replaced by another empty file";
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mirelkin
