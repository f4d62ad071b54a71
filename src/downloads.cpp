#include "src/downloads.h"

#include <array>
#include <cstdint>
#include <type_traits>

#include "platform/folders.h"

namespace mirelkin::shell {

namespace {

constexpr std::array<std::string_view, 13> k_auto_open_extensions = {
    "pdf", "doc", "docx", "xls", "xlsx", "csv", "ppt", "pptx", "txt", "png", "jpg", "jpeg", "webp"};

}  // namespace

std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> last;
  for (const std::filesystem::path& part : path) {
    // Empty parts (a trailing separator) and "." name nothing of their own.
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last) return std::nullopt;
  if (*last == ".." || last->has_root_name() || last->has_root_directory()) return std::nullopt;
  return last;
}

std::filesystem::path download_destination(const std::filesystem::path& downloads,
                                           const std::filesystem::path& proposed) {
  std::optional<std::filesystem::path> name = last_component(proposed);
  return downloads / (name ? *name : std::filesystem::path(k_fallback_file_name));
}

bool should_auto_open(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> name = last_component(path);
  if (!name) return false;
  // Compared in the path's own encoding: an extension that is not valid
  // Unicode can never equal one of the ASCII names, so it counts as none.
  const std::filesystem::path::string_type& text = name->native();
  std::size_t dot = text.rfind('.');
  if (dot == text.npos || dot == 0) return false;
  std::string ext;
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    auto code = static_cast<std::uint32_t>(
        static_cast<std::make_unsigned_t<std::filesystem::path::value_type>>(text[i]));
    if (code > 0x7F) return false;
    char ch = static_cast<char>(code);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    ext += ch;
  }
  for (std::string_view known : k_auto_open_extensions) {
    if (ext == known) return true;
  }
  return false;
}

bool on_download(host::App& app, host::DownloadEvent& event) {
  if (event.kind == host::DownloadEvent::Kind::requested) {
    auto folder = app.downloads_folder();
    if (folder) event.destination = download_destination(*folder, event.destination);
    return true;
  }
  std::string message;
  if (!event.success) {
    message = k_download_failed;
  } else if (!event.final_path) {
    message = k_download_saved_no_path;
  } else {
    std::string text = platform::path_display_text(*event.final_path);
    if (should_auto_open(*event.final_path)) (void)app.open_with_default_app(text);
    message = std::string(k_download_saved_prefix) + text;
  }
  (void)app.show_notification(std::string(k_download_title), std::move(message));
  return true;
}

}  // namespace mirelkin::shell
