#pragma once

// Pieces of the freedesktop.org file formats that the Linux platform code
// reads and writes. Pure functions, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelkin::platform::xdg {

// The folder that `user-dirs.dirs` text gives for `key` (such as
// "XDG_DOWNLOAD_DIR"): a line KEY="$HOME/rest" or KEY="/absolute" with
// backslash escapes inside the quotes; the last such line wins. nullopt when
// the key is missing, malformed or not of one of these two forms.
std::optional<std::filesystem::path> user_dir(std::string_view dirs_file_text, std::string_view key,
                                              const std::filesystem::path& home);

// The value of an Exec key that runs `program` with `arguments` exactly: each
// argument quoted where it needs it, with the quoting and the string escapes
// of the desktop entry format, and "%" doubled.
std::string exec_value(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Whether a desktop entry's text leaves an autostart entry switched on (no
// Hidden=true and no X-GNOME-Autostart-enabled=false in its main group).
bool autostart_entry_enabled(std::string_view entry_text);

}  // namespace mirelkin::platform::xdg
