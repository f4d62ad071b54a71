#pragma once

// The application context: the program's build-time identity, its package
// record, the embedded frontend files, the default window icon and the
// access-control data. Built once at start (see context_thread.h), handed to
// the host and never changed afterwards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/default_window_icon.h"
#include "context/embedded_files.h"
#include "lib/semver/semver.h"

namespace mirelkin::context::access {
struct AccessAuthority;
}  // namespace mirelkin::context::access

namespace mirelkin::context {

// The program's own settings. Every setting not listed keeps the host's
// default: no window definitions, no content security policy, no frozen
// script prototype, no tray icon definition, no facility settings and no
// global script API for pages.
struct AppConfig {
  std::optional<std::string> product_name;  // "Mirelkin"
  std::optional<std::string> version;       // the build's k_version (context/build_config.h)
  std::string identifier;                   // "com.mirelkin.app"
  std::string frontend_dir;               // "../dist": a folder, so local pages come from the embedded table
  std::vector<std::string> bundle_icons;  // build only
  std::vector<std::string> capabilities;  // "main", "rail"
};

struct PackageRecord {
  std::string name;         // the product name; names the start-at-login entry
  semver::Version version;  // the configuration's version text, parsed
  std::string authors;
  std::string description;
  std::string code_name;
};

struct AppContext {
  AppConfig config;
  PackageRecord package;
  EmbeddedFileTable embedded_files;
  std::optional<DefaultWindowIcon> default_window_icon;  // absent when it could not be loaded
  std::shared_ptr<const access::AccessAuthority> access;
};

// Takes the embedded-file table prepared at start; gives the complete
// context, which keeps its own copy of the table. A build-time text that does
// not parse ends the process through fail_process with its message; a
// default window icon that cannot be loaded is left absent. Runs on the
// context thread (build_on_context_thread).
AppContext build_app_context(EmbeddedFileTable embedded_files);

// Takes a version text fixed at build time; gives it parsed, or ends the
// process through fail_process with the reason when it does not parse. Any
// thread.
semver::Version parse_build_time_version(std::string_view text);

}  // namespace mirelkin::context
