/*
 * Maps a local request path to a file of the embedded table. The path is cut at "?" or "#", loses
 * one trailing slash and is percent-decoded. Up to four candidate keys are then tried in order
 * until the table gives bytes. The content type is chosen from the winning key's extension.
 */
#include "context/local_request.h"

#include <array>

namespace mirelkin::context {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Decodes only when two characters follow the "%" and both are hex digits; otherwise the "%"
    // is copied and the scan goes on. So "a%2Fb" gives "a/b", and "%zz" stays "%zz".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

std::string key_from_path(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Runs once past the last separator so the final segment is taken. Empty segments from leading
  // or doubled separators are skipped, so "a//b\c" gives "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  // A path with no non-empty segments, such as "/" after decoding, gives the key "/".
  if (key.empty()) key = "/";
  return key;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string_view content_type_for(std::string_view key) noexcept {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

std::optional<LocalResponse> resolve_local_request(const EmbeddedFileTable& table,
                                                   std::string_view request_path_and_query) {
  std::string_view raw = request_path_and_query.substr(0, request_path_and_query.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> keys = {
      key_from_path(path),
      key_from_path(path + ".html"),
      key_from_path(path + "/index.html"),
      key_from_path("index.html"),
  };
  for (const std::string& key : keys) {
    if (auto bytes = table.asset_get(key)) {
      return LocalResponse{key, content_type_for(key), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace mirelkin::context
