#pragma once

// Start at login: an entry that starts the program when the user signs in.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mirelkin::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // True while the entry exists and the system has not switched it off.
  virtual std::expected<bool, std::string> is_enabled() = 0;
  // Makes the entry: it starts `program` with the launch arguments.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry.
  virtual std::expected<void, std::string> disable() = 0;
};

// The entry named `name` (the package name) for `program` started with
// `arguments`. Any thread; the object is not shared between threads.
std::unique_ptr<Autostart> make_autostart(std::string name, std::filesystem::path program,
                                          std::vector<std::string> arguments);

}  // namespace mirelkin::platform
