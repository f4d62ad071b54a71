#pragma once

// How the host's local-page service answers a request at its local origin
// from the embedded-file table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_files.h"

namespace mirelkin::context {

struct LocalResponse {
  std::string key;                 // the table key that answered, e.g. "/rail.html"
  std::string_view content_type;   // "text/html", "image/png", ...
  std::vector<std::uint8_t> body;  // the decoded file
};

// Takes the request address with the local origin cut off, that is the path
// and whatever follows it, exactly as it appears in the address: "" for the
// origin alone, "/", "/rail.html?x=1#top", "sub/page" (a leading "/" is
// optional, percent-escapes still encoded). Gives the file that answers it:
//  1. the path is the text up to the first "?" or "#", with one trailing "/"
//     removed and percent-escapes decoded; an empty path becomes "index.html";
//  2. a key is made by putting "/" in front and joining the path's non-empty
//     segments (separated by "/" or "\") with "/"; "." and ".." stay as they
//     are and so match nothing;
//  3. the first of these keys that gives bytes wins: the path's key, the key
//     of the path + ".html", of the path + "/index.html", of "index.html".
// Gives nothing when none does. Any thread.
std::optional<LocalResponse> resolve_local_request(const EmbeddedFileTable& table,
                                                   std::string_view request_path_and_query);

// The content type served for a key, by its extension; unknown extensions
// give "application/octet-stream". Any thread.
std::string_view content_type_for(std::string_view key) noexcept;

}  // namespace mirelkin::context
