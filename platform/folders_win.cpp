/*
 * Finds the user's profile, Downloads and local application data folders through the shell's
 * known-folder lookup, finds the running program's own path, and turns a path into display text.
 * The three folder lookups share one helper that frees the shell-allocated string on success and
 * on failure, and turns a failure into a message naming the folder.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/folders.h"
#include "platform/win_text.h"

namespace mirelkin::platform {

namespace {

std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id, const char* what) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  if (FAILED(result)) {
    // A string handed back despite the failure is still the caller's to free.
    if (path) ::CoTaskMemFree(path);
    return std::unexpected(std::string("cannot find the ") + what +
                           " folder: " + win::error_text(static_cast<unsigned long>(result)));
  }
  // The text is copied into the path before the shell's string is freed.
  std::filesystem::path folder(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_folder() {
  return known_folder(FOLDERID_Profile, "user's");
}

std::expected<std::filesystem::path, std::string> downloads_folder() {
  return known_folder(FOLDERID_Downloads, "Downloads");
}

std::expected<std::filesystem::path, std::string> local_app_data_folder() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return std::unexpected("GetModuleFileNameW: " + win::error_text(::GetLastError()));
    // A full buffer means the path may have been cut short.
    if (got < buffer.size()) {
      // Drops the unused tail, so the path carries no trailing NULs.
      buffer.resize(got);
      return std::filesystem::path(buffer);
    }
    // The buffer sizes run 260, 520, 1040 and so on, up to 33280, the first size at or above
    // 32768. A path still cut at that size is an error.
    if (buffer.size() >= 32768) return std::unexpected(std::string("GetModuleFileNameW: path too long"));
    buffer.resize(buffer.size() * 2);
  }
}

std::string path_display_text(const std::filesystem::path& path) { return win::narrow(path.native()); }

}  // namespace mirelkin::platform
