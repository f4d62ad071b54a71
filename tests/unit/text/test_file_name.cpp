/*
 * Tests the file name fitter. numbered_file_name puts " (n)" before the last extension and
 * shortens the stem so the whole name fits max_units bytes. fit_file_name cuts a name to fit the
 * room it is given. Cuts fall between whole UTF-8 characters, and a leading dot does not start an
 * extension.
 */
#include "lib/text/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/repeat.h"

namespace mirelkin::text {
namespace {

using mirelkin::testing::repeat;

// The names beside a taken one, as a download's final name is chosen: each
// fits `max_units`, the number and the extension always kept.
TEST(NumberedFileName, Table) {
  struct Row {
    const char* name;
    std::string file_name;
    unsigned n;
    std::size_t max_units;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";
  // Worked example for the euro row: 80 three-byte characters plus ".pdf" make 244 bytes, and
  // adding " (12)" makes 249, over 246. One whole character is dropped, leaving 79 and exactly 246
  // bytes.
  const Row rows[] = {
      {"plain", "Laporan.pdf", 1, 246, "Laporan (1).pdf"},
      {"the last extension only", "a.tar.gz", 2, 246, "a.tar (2).gz"},
      {"a leading dot is no extension", ".profile", 3, 246, ".profile (3)"},
      {"no extension", "README", 999, 246, "README (999)"},
      {"n == 0 is the name itself", "Laporan.pdf", 0, 246, "Laporan.pdf"},
      {"n == 0 cuts a name that does not fit", repeat("a", 250) + ".pdf", 0, 246, repeat("a", 242) + ".pdf"},
      {"a full-length name loses stem for the number", repeat("a", 242) + ".pdf", 1, 246,
       repeat("a", 238) + " (1).pdf"},
      {"three digits take two more", repeat("a", 242) + ".pdf", 999, 246, repeat("a", 236) + " (999).pdf"},
      {"never inside a character", repeat(euro, 80) + ".pdf", 12, 246, repeat(euro, 79) + " (12).pdf"},
      {"a long extension: the beginning, then the number", "a." + repeat("x", 300), 1, 246,
       "a (1)." + repeat("x", 240)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path got = numbered_file_name(row.file_name, row.n, row.max_units);
    EXPECT_EQ(got.native(), row.expected);
    // The length bound is checked on every row, even where the expected text already shows it.
    EXPECT_LE(got.native().size(), row.max_units);
  }
}

TEST(FitFileName, TakesTheRoomItIsGiven) {
  EXPECT_EQ(fit_file_name("Laporan.pdf", 11).native(), "Laporan.pdf");
  // Room for 10 drops the last letter of the stem and keeps ".pdf" whole.
  EXPECT_EQ(fit_file_name("Laporan.pdf", 10).native(), "Lapora.pdf");
  // A 300-letter name with no extension comes back as 255 letters at k_max_file_name_units.
  EXPECT_EQ(fit_file_name(repeat("a", 300), k_max_file_name_units).native(), repeat("a", 255));
}

}  // namespace
}  // namespace mirelkin::text
