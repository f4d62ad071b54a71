#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/new_file.h"
#include "platform/win_text.h"

namespace mirelkin::platform {

namespace {

std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{
      .volume = info.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
  };
}

}  // namespace

std::expected<std::optional<FileIdentity>, std::string> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any name that is there, a symbolic link or a
  // junction included, whatever it points to. Every sharing mode is granted
  // so that nobody is refused while the handle is briefly open.
  const HANDLE file = ::CreateFileW(
      path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
    // A folder of that name refuses with "access denied" rather than
    // "exists"; it is there all the same.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return std::unexpected("cannot create " + win::narrow(path.native()) + ": " + win::error_text(error));
  }
  const std::optional<FileIdentity> identity = identity_of(file);
  if (!identity) {
    // Taken away through the same handle: nothing else can be there yet.
    FILE_DISPOSITION_INFO remove{.DeleteFile = TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return std::unexpected("cannot read what " + win::narrow(path.native()) +
                           " is: " + win::error_text(error));
  }
  ::CloseHandle(file);
  return *identity;
}

bool remove_file_if_untouched(const std::filesystem::path& path, const FileIdentity& made) {
  // The file is judged and removed through one handle, so that what is
  // removed is what was judged. The link itself is opened, never its target.
  const HANDLE file = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool removed = false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 && identity_of(file) == made) {
    FILE_DISPOSITION_INFO remove{.DeleteFile = TRUE};
    removed = ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove) != 0;
  }
  ::CloseHandle(file);
  return removed;
}

}  // namespace mirelkin::platform
