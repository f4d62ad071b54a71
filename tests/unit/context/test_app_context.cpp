/*
 * Checks the AppContext that build_app_context assembles from the embedded file table. The checks
 * cover its configuration and package record, the table it keeps, the default window icon, and the
 * access-control data it carries. The fixture builds one context per suite and every test reads
 * it. The version is also checked against the project() line of the top CMakeLists.txt. The
 * build-time version parser is tested on its own, including that text which fails to parse ends
 * the process.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include "context/access/access_authority.h"
#include "context/build_config.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "context/embedded_files.h"
#include "lib/process/fatal.h"

namespace {

using mirelkin::context::AppContext;
using mirelkin::context::build_app_context;
using mirelkin::context::embedded_file_table;

// Builds the context once per suite because building it decodes assets and loads access data, and
// no test changes it.
class AppContextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new AppContext(build_app_context(embedded_file_table())); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const AppContext& ctx() { return *context_; }

 private:
  // Null outside suite setup and teardown, so ctx() is valid only inside the tests.
  static AppContext* context_;
};

AppContext* AppContextTest::context_ = nullptr;

TEST_F(AppContextTest, ConfigurationHoldsTheProgramsIdentity) {
  const auto& c = ctx().config;
  EXPECT_EQ(c.product_name, std::optional<std::string>("Mirelkin"));
  EXPECT_EQ(c.version, std::optional<std::string>("1.0.1"));
  EXPECT_EQ(c.identifier, "com.mirelkin.app");
  EXPECT_EQ(c.frontend_dir, "../dist");
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.capabilities, (std::vector<std::string>{"main", "rail"}));
}

// The version that the top CMakeLists.txt gives the project, or "" when its
// project() line is not found.
std::string project_version() {
  // A missing file leaves the stream failed, so the loop ends at once and "" is returned.
  std::ifstream in(std::filesystem::path(MIRELKIN_SOURCE_DIR) / "CMakeLists.txt");
  // The line must begin with the project() call. The version must start with a digit and end at a
  // space or ')', so "project(mirelkin VERSION 1.0.1)" yields "1.0.1".
  const std::regex line_rx(R"(^project\(mirelkin VERSION ([0-9][0-9.]*)[ )])");
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, line_rx)) return match[1];
  }
  return "";
}

TEST_F(AppContextTest, VersionIsTheProjectsVersion) {
  const std::string version = project_version();
  // An empty result means no line matched. ASSERT stops here, so the three comparisons below never
  // run against "".
  ASSERT_FALSE(version.empty()) << "no project(mirelkin VERSION ...) line";
  // The constant, the configuration and the parsed package version must all agree with the build
  // file.
  EXPECT_EQ(mirelkin::k_version, version);
  EXPECT_EQ(ctx().config.version, std::optional<std::string>(version));
  EXPECT_EQ(mirelkin::semver::to_string(ctx().package.version), version);
}

TEST_F(AppContextTest, PackageRecordCarriesNameParsedVersionAndConstants) {
  const auto& p = ctx().package;
  EXPECT_EQ(p.name, "Mirelkin");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 1u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(mirelkin::semver::to_string(p.version), "1.0.1");
  EXPECT_EQ(p.authors, "Pellucant Sdn Bhd");
  EXPECT_EQ(p.description, "Mirelkin desktop app (Pellucant)");
  EXPECT_EQ(p.code_name, "mirelkin");
}

TEST_F(AppContextTest, BundleIconFilesExistInTheSourceTree) {
  for (const auto& icon : ctx().config.bundle_icons) {
    SCOPED_TRACE(icon);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(MIRELKIN_SOURCE_DIR) / icon));
  }
}

// The context must keep spans over the same constant bytes as the table it was given, so the data
// pointers must match entry by entry, not just the contents.
TEST_F(AppContextTest, HoldsTheEmbeddedTableItWasGiven) {
  const auto given = embedded_file_table().asset_iter();
  const auto held = ctx().embedded_files.asset_iter();
  ASSERT_EQ(held.size(), given.size());
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].key, given[i].key);
    EXPECT_EQ(held[i].stored.data(), given[i].stored.data());  // the constant data, not a decoded copy
    EXPECT_EQ(held[i].stored.size(), given[i].stored.size());
  }
  EXPECT_TRUE(ctx().embedded_files.asset_get("/index.html").has_value());
}

#ifndef _WIN32
// 4096 is 32 × 32 pixels × 4 RGBA bytes.
TEST_F(AppContextTest, DefaultWindowIconIsTheBundledPictureAt32By32) {
  ASSERT_TRUE(ctx().default_window_icon.has_value());
  EXPECT_EQ(ctx().default_window_icon->width, 32u);
  EXPECT_EQ(ctx().default_window_icon->height, 32u);
  EXPECT_EQ(ctx().default_window_icon->rgba.size(), 4096u);
}
#endif

TEST_F(AppContextTest, CarriesTheAccessControlDataForThisBuildsSiteHost) {
  ASSERT_NE(ctx().access, nullptr);
  std::size_t grants = 0;
  // Counts grants summed over every list in allowed_grants.
  for (const auto& [name, list] : ctx().access->allowed_grants) grants += list.size();
  EXPECT_EQ(grants, 120u);
  EXPECT_EQ(ctx().access->manifests.size(), 14u);
  EXPECT_TRUE(ctx().access->own_commands_checked);
  const std::string site_page = "https://" + std::string(mirelkin::k_site_host) + "/app";
  // The caller is classified from a page on the site host. With the same further arguments, check
  // must return a value for set_unread and none for open_link.
  const auto caller = mirelkin::context::access::classify_caller(site_page, "mirelkin://app.localhost");
  EXPECT_TRUE(ctx().access->check("set_unread", caller, "mirel", "main").has_value());
  EXPECT_FALSE(ctx().access->check("open_link", caller, "mirel", "main").has_value());
}

TEST(BuildTimeVersionTest, ValidTextParses) {
  EXPECT_EQ(mirelkin::semver::to_string(mirelkin::context::parse_build_time_version("1.0.1")), "1.0.1");
}

// "1.0" has no patch number. The exit message quotes the text and names what was expected and what
// was found, and the anchors allow exactly one line.
TEST(BuildTimeVersionTest, TextThatDoesNotParseEndsTheProcessWithItsReason) {
  EXPECT_EXIT(
      mirelkin::context::parse_build_time_version("1.0"),
      testing::ExitedWithCode(mirelkin::process::k_failure_status),
      "^invalid version \"1\\.0\": expected '\\.' after the minor version number, found end of text\n$");
}

}  // namespace
