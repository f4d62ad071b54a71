#pragma once

// Files made under a name that nobody else holds, and taken away again only
// while that name still holds them untouched.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace mirelkin::platform {

// Which file a name held when it was looked at: the same values later mean
// the very same file, not merely one of the same name.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Creates an empty file at `path` when nothing is there yet: no file, no
// folder and no link (not even one that points nowhere; a link is never
// followed). The system makes the check and the creation one step, so of
// several callers at once, in any processes, only one makes the file. It is
// closed again at once and holds no lock, so that others may replace or
// remove it. Gives the new file's identity, none when something was there
// already, or an error (no such folder, no right to write there, a name the
// file system does not take). Any thread.
std::expected<std::optional<FileIdentity>, std::string> create_new_file(const std::filesystem::path& path);

// Removes the file at `path` only when it is still `made`, not a link, and
// still empty: whatever has replaced it or been written into it stays.
// Gives whether it was removed. Any thread.
bool remove_file_if_untouched(const std::filesystem::path& path, const FileIdentity& made);

}  // namespace mirelkin::platform
