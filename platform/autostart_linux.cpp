// Start at login on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when the variable is
// unset or not absolute).

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/autostart.h"
#include "platform/xdg.h"

namespace mirelkin::platform {

namespace {

// The same order as home_folder(): XDG_CONFIG_HOME counts only when absolute, then HOME, then the
// user database. With XDG_CONFIG_HOME="cfg" and HOME="/home/u" the result is /home/u/.config.
std::expected<std::filesystem::path, std::string> config_home() {
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && dir[0] == '/')
    return std::filesystem::path(dir);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::unexpected(std::string("the home folder is not known"));
  return std::filesystem::path(home) / ".config";
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string name, std::filesystem::path program, std::vector<std::string> arguments)
      : name_(std::move(name)), program_(std::move(program)), arguments_(std::move(arguments)) {}

  // A missing entry or a missing folder on its path reads as "not enabled"; any other open failure
  // is an error. Once read, the entry's text alone decides the answer.
  std::expected<bool, std::string> is_enabled() override {
    const auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return std::unexpected("cannot read " + path->string() + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + path->string());
    return xdg::autostart_entry_enabled(text.str());
  }

  std::expected<void, std::string> enable() override {
    const auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    // create_directories succeeds when the folders already exist, so only a real failure stops
    // here.
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
      return std::unexpected("cannot create " + path->parent_path().string() + ": " + error.message());

    std::string text = "[Desktop Entry]\nType=Application\nName=" + name_ +
                       "\nExec=" + xdg::exec_value(program_, arguments_) +
                       "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Written beside the entry and renamed over it, so that a reader never
    // sees half an entry.
    std::string temp = path->string() + ".XXXXXX";
    // mkstemp replaces the six X's and makes the file in the entry's own folder, so the rename
    // below stays within one file system.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected("cannot write " + path->string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // Short writes continue from where they stopped and EINTR retries; a zero or failed write ends
    // the loop with done short of the size.
    while (done < text.size()) {
      const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    // A short write that left errno at zero is reported as EIO so the message never reads as
    // success.
    const int write_error = done == text.size() ? 0 : (errno ? errno : EIO);
    // mkstemp makes the file 0600, hence the chmod to 0644; fsync comes before the rename so the
    // name never points to data not yet on disk. These steps are skipped once the write has
    // failed.
    const bool ok = write_error == 0 && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Kept before close(), which may change errno.
    const int sync_error = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path->c_str()) != 0) {
      // The first failure is reported: the write's, else chmod's or fsync's, else the rename's.
      const int failure = !ok ? (write_error ? write_error : sync_error) : errno;
      ::unlink(temp.c_str());
      return std::unexpected("cannot write " + path->string() + ": " + std::strerror(failure));
    }
    return {};
  }

  std::expected<void, std::string> disable() override {
    const auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    // A missing entry counts as already removed, so calling disable twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return std::unexpected("cannot remove " + path->string() + ": " + std::strerror(errno));
    }
    return {};
  }

 private:
  std::expected<std::filesystem::path, std::string> entry_path() const {
    // The name is checked on every call: a slash would leave the autostart folder and a line break
    // would split the Name= line. For the name "app" the result is <config
    // home>/autostart/app.desktop.
    if (name_.empty() || name_.find_first_of("/\n\r") != std::string::npos || name_ == "." || name_ == "..") {
      return std::unexpected("invalid start-at-login entry name: " + name_);
    }
    auto home = config_home();
    if (!home) return std::unexpected(home.error());
    return *home / "autostart" / (name_ + ".desktop");
  }

  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::string name, std::filesystem::path program,
                                          std::vector<std::string> arguments) {
  // Nothing is checked here; a bad name only surfaces when a method is called.
  return std::make_unique<XdgAutostart>(std::move(name), std::move(program), std::move(arguments));
}

}  // namespace mirelkin::platform
