#pragma once

// The embedded-file table: the frontend files (pages and pictures) that
// travel inside the executable, each stored as one Brotli stream in
// read-only data and decoded afresh on every lookup.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mirelkin::context {

// One file of the table: its key ("/" + path below the frontend folder) and
// its stored bytes, one complete Brotli stream.
struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// The content-security-policy hashes of one page.
struct PageCspHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// A read-only view of constant data made at build time; copying it copies
// three spans, never the files. Every operation may run on any thread, also
// on several at once.
class EmbeddedFileTable {
 public:
  // An empty table.
  constexpr EmbeddedFileTable() noexcept = default;
  constexpr EmbeddedFileTable(std::span<const EmbeddedFile> files,
                              std::span<const std::string_view> global_csp_hashes,
                              std::span<const PageCspHashes> page_csp_hashes) noexcept
      : files_(files), global_csp_hashes_(global_csp_hashes), page_csp_hashes_(page_csp_hashes) {}

  // Takes the application being set up (any host type); does nothing: the
  // table needs no set-up.
  template <typename App>
  constexpr void asset_setup(App& /*app*/) const noexcept {}

  // Takes a key, compared exactly (same bytes, case-sensitive, with its
  // leading "/"). Gives the decoded bytes of that file as a new buffer, or
  // nothing when no file has that key or its stored bytes do not decode
  // (a truncated stream included).
  std::optional<std::vector<std::uint8_t>> asset_get(std::string_view key) const;

  // Gives every file in table order, with its stored (still compressed) bytes.
  constexpr std::span<const EmbeddedFile> asset_iter() const noexcept { return files_; }

  // Takes a page key; gives that page's own policy hashes followed by the
  // global ones.
  std::vector<std::string_view> asset_csp_hashes(std::string_view page_key) const;

 private:
  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> global_csp_hashes_;
  std::span<const PageCspHashes> page_csp_hashes_;
};

// The program's own table, made from the frontend folder when the program is
// built (in this program: "/mkn.png", "/rail.html", "/index.html", no policy
// hashes). Any thread.
EmbeddedFileTable embedded_file_table() noexcept;

}  // namespace mirelkin::context
