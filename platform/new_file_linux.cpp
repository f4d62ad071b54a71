#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace mirelkin::platform {

namespace {

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                      .index = static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::expected<std::optional<FileIdentity>, std::string> create_new_file(const std::filesystem::path& path) {
  // O_EXCL makes the check and the creation one step and fails on any name
  // that is there, a link included; O_NOFOLLOW says the same for systems
  // that would follow a link even then.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  const int error = errno;
  ::close(fd);
  if (!known) {
    ::unlink(path.c_str());
    return std::unexpected("cannot read what " + path.string() + " is: " + std::strerror(error));
  }
  return identity_of(status);
}

bool remove_file_if_untouched(const std::filesystem::path& path, const FileIdentity& made) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode) || status.st_size != 0 || identity_of(status) != made) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace mirelkin::platform
