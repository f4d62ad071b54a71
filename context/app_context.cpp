/*
 * Assembles the application context from constants fixed in this file and the build configuration.
 * The pieces are the settings record, a package record whose version text is parsed strictly, the
 * default window icon when it loads, and the access authority for the build's site host. The
 * package copies the product name and version out of the settings, so the settings are built
 * first. A bad version ends the process rather than giving a partial context.
 */
#include "context/app_context.h"

#include <utility>

#include "context/access/access_authority.h"
#include "context/build_config.h"
#include "lib/process/fatal.h"

namespace mirelkin::context {
namespace {

constexpr std::string_view k_product_name = "Mirelkin";
constexpr std::string_view k_identifier = "com.mirelkin.app";
constexpr std::string_view k_frontend_dir = "../dist";
constexpr std::string_view k_bundle_icons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};
constexpr std::string_view k_capabilities[] = {"main", "rail"};
constexpr std::string_view k_authors = "Pellucant Sdn Bhd";
constexpr std::string_view k_description = "Mirelkin desktop app (Pellucant)";
constexpr std::string_view k_code_name = "mirelkin";

// Copies a fixed array of string views into owned strings, so the settings keep no views into this
// file's constants.
template <std::size_t N>
std::vector<std::string> to_strings(const std::string_view (&items)[N]) {
  return std::vector<std::string>(std::begin(items), std::end(items));
}

}  // namespace

semver::Version parse_build_time_version(std::string_view text) {
  auto parsed = semver::parse(text);
  if (!parsed) {
    // fail_process ends the process, so the dereference below is reached only for text that
    // parsed.
    process::fail_process("invalid version \"" + std::string(text) + "\": " + parsed.error().message);
  }
  return std::move(*parsed);
}

AppContext build_app_context(EmbeddedFileTable embedded_files) {
  AppConfig config{
      .product_name = std::string(k_product_name),
      .version = std::string(k_version),
      .identifier = std::string(k_identifier),
      .frontend_dir = std::string(k_frontend_dir),
      .bundle_icons = to_strings(k_bundle_icons),
      .capabilities = to_strings(k_capabilities),
  };

  std::optional<DefaultWindowIcon> icon;
  // A failed load drops its IconError and leaves the icon absent, so start-up goes on without a
  // default window icon.
  if (auto loaded = load_default_window_icon()) icon = std::move(*loaded);

  // Reads name and version out of config while it is still whole, before config is moved into the
  // context below. The version dereference relies on the option having been set a few lines up.
  PackageRecord package{
      .name = *config.product_name,
      .version = parse_build_time_version(*config.version),
      .authors = std::string(k_authors),
      .description = std::string(k_description),
      .code_name = std::string(k_code_name),
  };

  // Which page may invoke which command, for this build's site host.
  std::shared_ptr<const access::AccessAuthority> access = access::build_access_authority(k_site_host);

  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .embedded_files = embedded_files,
      .default_window_icon = std::move(icon),
      .access = std::move(access),
  };
}

}  // namespace mirelkin::context
