#pragma once

// Downloads of the site view and the link views: saved in the Downloads
// folder, common documents opened, one notification when each ends.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "lib/text/file_name.h"

namespace mirelkin::shell {

inline constexpr std::string_view k_download_title = "Mirelkin \u00b7 Muat turun";
inline constexpr std::string_view k_download_failed = "Muat turun gagal.";
inline constexpr std::string_view k_download_saved_no_path = "Fail disimpan dalam folder Downloads.";
inline constexpr std::string_view k_download_saved_prefix = "Disimpan: ";
inline constexpr std::string_view k_fallback_file_name = "download";

// The longest file name that the file systems take, counted in units of the
// path's own encoding: bytes of UTF-8 on Linux (ext4, btrfs, xfs), UTF-16
// code units on Windows (NTFS). Both stop at 255.
inline constexpr std::size_t k_max_file_name_units = text::k_max_file_name_units;

// The longest name a download is saved under: what leaves room for the
// suffix of the name that it is written under until it has finished.
inline constexpr std::size_t k_max_saved_name_units =
    k_max_file_name_units - host::k_download_working_suffix.size();

// The last component of `path`, or none when the path is empty or ends in a
// root or in "..". Any thread.
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);

// `name` (one file name, no folder) cut to at most k_max_saved_name_units
// units as text::fit_file_name cuts: a name that fits comes back unchanged,
// a longer one loses the end of its stem and keeps its extension, never
// splitting a character. Any thread.
std::filesystem::path fit_file_name(const std::filesystem::path& name);

// The plain file name under which a proposed destination is saved: the text
// after its last separator, with "_" for each character that would not show
// as itself (control characters, line breaks, bidirectional controls: see
// text::visible_file_name), made to fit; "download" when there is none (the
// path is empty or ends in a separator or a root) or when it is made of dots
// only ("." and ".." included). Never holds a separator or a root and is
// never "." or "..", so joined to a folder it names a file in that folder.
// Any thread.
std::filesystem::path download_file_name(const std::filesystem::path& proposed);

// The destination inside `downloads` for a proposed destination: `downloads`
// joined with download_file_name(proposed). Any thread.
std::filesystem::path download_destination(const std::filesystem::path& downloads,
                                           const std::filesystem::path& proposed);

// Whether a saved file is opened at once: its extension (after the last "."
// of its last component, not a leading one), in ASCII lower case, is one of
// the thirteen document and picture types. Any thread.
bool should_auto_open(const std::filesystem::path& path);

// Download handler of the site view and the link views, for both events:
// every download is saved in the Downloads folder and announced when it
// ends; a saved document or picture is opened first when the download
// followed the user's own action. Always true: no download is cancelled.
// Main thread.
bool on_download(host::App& app, host::DownloadEvent& event);

}  // namespace mirelkin::shell
