#pragma once

// File names as text: one component (no folder) in the path's own encoding,
// bytes of UTF-8 on Linux and UTF-16 code units on Windows. Cutting a name to
// what the file system takes, numbering it beside a taken one, and making
// each of its characters show as itself. Pure, any thread.

#include <cstddef>
#include <filesystem>

namespace mirelkin::text {

// The longest file name that the file systems take, counted in units of the
// path's own encoding: bytes of UTF-8 on Linux (ext4, btrfs, xfs), UTF-16
// code units on Windows (NTFS). Both stop at 255.
inline constexpr std::size_t k_max_file_name_units = 255;

// `name` cut to at most `max_units` units (at least 8). A name that fits
// comes back unchanged. A longer one loses the end of its stem and keeps its
// extension (from the last "." that is not the first character); when that
// extension alone would take more than half the room, the name's first units
// are kept instead. Cuts fall between characters, never inside a UTF-8
// sequence or a UTF-16 surrogate pair; ill-formed units are cut where they
// are. Any thread.
std::filesystem::path fit_file_name(const std::filesystem::path& name, std::size_t max_units);

// The n-th name beside `name` when that is taken: "stem (n).ext" (the stem
// and extension as std::filesystem::path splits them, so "a.tar.gz" gives
// "a.tar (2).gz" and ".profile" gives ".profile (2)"), with the stem cut so
// that the whole has at most `max_units` units. For n == 0, `name` itself,
// made to fit. Any thread.
std::filesystem::path numbered_file_name(const std::filesystem::path& name, unsigned n,
                                         std::size_t max_units);

// `name` with "_" in place of each character that does not show as itself:
// the control characters (U+0000-U+001F, U+007F-U+009F), the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which would make
// a listing show another name than the file's own ("invoice", U+202E,
// "fdp.exe" shows as "invoiceexe.pdf"). Everything else, ill-formed units
// included, stays as it is. Any thread.
std::filesystem::path visible_file_name(const std::filesystem::path& name);

}  // namespace mirelkin::text
