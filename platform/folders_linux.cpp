#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/text/utf8.h"
#include "platform/folders.h"
#include "platform/xdg.h"

namespace mirelkin::platform {

std::expected<std::filesystem::path, std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::unexpected(std::string("the home folder is not known"));
  return std::filesystem::path(home);
}

namespace {

// $NAME when it holds an absolute path, else `fallback` below the home folder.
std::expected<std::filesystem::path, std::string> xdg_base(const char* name, const char* fallback) {
  if (const char* dir = std::getenv(name); dir && dir[0] == '/') return std::filesystem::path(dir);
  auto home = home_folder();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> downloads_folder() {
  auto home = home_folder();
  if (!home) return home;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto dir = xdg::user_dir(text.str(), "XDG_DOWNLOAD_DIR", *home)) return *dir;
  }
  // No usable XDG_DOWNLOAD_DIR: the xdg-user-dir tool would answer the home
  // folder itself, but downloads are meant to land in a folder of their own,
  // so we take "Downloads" below the home folder, the name that
  // xdg-user-dirs gives that folder in an untranslated session.
  return *home / "Downloads";
}

std::expected<std::filesystem::path, std::string> local_app_data_folder() {
  return xdg_base("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot read /proc/self/exe: " + error.message());
  return path;
}

std::string path_display_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

}  // namespace mirelkin::platform
