#pragma once

// Folders of the current user and of the program. Any thread.

#include <expected>
#include <filesystem>
#include <string>

namespace mirelkin::platform {

// The user's home folder: $HOME when it is an absolute path, else the one
// the user database gives.
std::expected<std::filesystem::path, std::string> home_folder();

// The user's Downloads folder.
std::expected<std::filesystem::path, std::string> downloads_folder();

// The user's local application-data folder (the web data folder lives in a
// folder named after the identifier below it).
std::expected<std::filesystem::path, std::string> local_app_data_folder();

// Full path of the running program.
std::expected<std::filesystem::path, std::string> executable_path();

// A path as UTF-8 text for showing; parts that are not valid Unicode (bad
// UTF-8 bytes, unpaired UTF-16 surrogates) become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace mirelkin::platform
