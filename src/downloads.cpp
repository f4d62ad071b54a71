#include "src/downloads.h"

#include <array>
#include <cstdint>
#include <type_traits>

#include "platform/folders.h"
#include "src/report.h"

namespace mirelkin::shell {

namespace {

constexpr std::array<std::string_view, 13> k_auto_open_extensions = {
    "pdf", "doc", "docx", "xls", "xlsx", "csv", "ppt", "pptx", "txt", "png", "jpg", "jpeg", "webp"};

using NativeChar = std::filesystem::path::value_type;
using NativeText = std::filesystem::path::string_type;

// "." is the folder itself and ".." its parent; a longer run of dots names
// the folder itself on Windows, which drops trailing dots. None of them is a
// file inside the Downloads folder.
bool only_dots(const std::filesystem::path& name) {
  const NativeText& text = name.native();
  return text.find_first_not_of(static_cast<NativeChar>('.')) == NativeText::npos;
}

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

std::filesystem::path fit_file_name(const std::filesystem::path& name) {
  return text::fit_file_name(name, k_max_saved_name_units);
}

std::filesystem::path download_file_name(const std::filesystem::path& proposed) {
  // Only the text after the last separator: a proposal that ends in a
  // separator, ".", ".." or a root names a folder, and the name of a folder
  // above it (what last_component would give) is no name for the file.
  std::filesystem::path name = proposed.filename();
  if (name.empty() || name.has_root_path() || only_dots(name))
    return std::filesystem::path(k_fallback_file_name);
  std::filesystem::path fitted = fit_file_name(text::visible_file_name(name));
  // A name that began with a long run of dots may keep nothing else.
  if (only_dots(fitted)) return std::filesystem::path(k_fallback_file_name);
  return fitted;
}

std::filesystem::path download_destination(const std::filesystem::path& downloads,
                                           const std::filesystem::path& proposed) {
  return downloads / download_file_name(proposed);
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
    // Only what the user asked for is opened: a page that downloads by
    // itself gets its file saved and announced, never started.
    if (event.user_action && should_auto_open(*event.final_path))
      report_failure("open_with_default_app", app.open_with_default_app(text));
    message = std::string(k_download_saved_prefix) + text;
  }
  report_failure("show_notification",
                 app.show_notification(std::string(k_download_title), std::move(message)));
  return true;
}

}  // namespace mirelkin::shell
