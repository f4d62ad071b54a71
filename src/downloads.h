#pragma once

// Downloads of the site view and the link views: saved in the Downloads
// folder, common documents opened, one notification when each ends.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::shell {

inline constexpr std::string_view k_download_title = "Mirelkin \u00b7 Muat turun";
inline constexpr std::string_view k_download_failed = "Muat turun gagal.";
inline constexpr std::string_view k_download_saved_no_path = "Fail disimpan dalam folder Downloads.";
inline constexpr std::string_view k_download_saved_prefix = "Disimpan: ";
inline constexpr std::string_view k_fallback_file_name = "download";

// The last component of `path`, or none when the path is empty or ends in a
// root or in "..". Any thread.
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);

// The destination inside `downloads` for a proposed destination: its own
// file name, or "download" when it has none. Any thread.
std::filesystem::path download_destination(const std::filesystem::path& downloads,
                                           const std::filesystem::path& proposed);

// Whether a saved file is opened at once: its extension (after the last "."
// of its last component, not a leading one), in ASCII lower case, is one of
// the thirteen document and picture types. Any thread.
bool should_auto_open(const std::filesystem::path& path);

// Download handler of the site view and the link views, for both events.
// Always true: no download is cancelled. Main thread.
bool on_download(host::App& app, host::DownloadEvent& event);

}  // namespace mirelkin::shell
