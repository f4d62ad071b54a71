/*
 * Looks files up by a linear scan of the table, decoding the Brotli stream of the first file with
 * a matching key on every call. Policy hashes are gathered from every page entry with a matching
 * key, followed by the global list.
 */
#include "context/embedded_files.h"

#include "lib/brotli/brotli_decode.h"

namespace mirelkin::context {

std::optional<std::vector<std::uint8_t>> EmbeddedFileTable::asset_get(std::string_view key) const {
  for (const EmbeddedFile& file : files_) {
    if (file.key == key) return brotli::decode(file.stored, file.stored.size());
  }
  return std::nullopt;
}

std::vector<std::string_view> EmbeddedFileTable::asset_csp_hashes(std::string_view page_key) const {
  std::vector<std::string_view> out;
  for (const PageCspHashes& page : page_csp_hashes_) {
    if (page.key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  out.insert(out.end(), global_csp_hashes_.begin(), global_csp_hashes_.end());
  return out;
}

}  // namespace mirelkin::context
