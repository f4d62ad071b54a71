/*
 * create_new_file reports system failures as its outer error and a name already in use as an empty
 * inner value. It never creates through a symbolic link. remove_file_if_untouched takes the value
 * create_new_file returned and deletes the file only while it is still that same empty file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/new_file.h"
#include "tests/unit/platform/temp_env.h"

namespace mirelkin::platform {
namespace {

using testing::TempDir;

std::string first_line(const std::filesystem::path& path) {
  std::string line;
  std::getline(std::ifstream(path), line);
  return line;
}

TEST(NewFile, MadeOnlyWhereNothingIsAndNeverThroughALink) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  // This text is what must remain after the attempt through the link that points here.
  std::ofstream(outside) << "milik pengguna\n";
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "to-nothing");
  std::filesystem::create_symlink(outside, dir.path() / "to-a-file");

  const auto made = create_new_file(dir.path() / "new.bin");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "new.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "new.bin"), 0u);

  // Each kind of existing name gives success with no value: a regular file, a folder, a link to
  // nothing and a link to a file.
  for (const char* taken : {"new.bin", "folder", "to-nothing", "to-a-file"}) {
    SCOPED_TRACE(taken);
    const auto again = create_new_file(dir.path() / taken);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
  }
  // The target of the dangling link must not have been created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere")) << "a link is never followed";
  EXPECT_EQ(first_line(outside), "milik pengguna");

  EXPECT_FALSE(create_new_file(dir.path() / "missing" / "a.bin")) << "no such folder";
  // 256 bytes is longer than the 255-byte file name limit of common Linux filesystems.
  EXPECT_FALSE(create_new_file(dir.path() / std::string(256, 'n'))) << "a name too long";
}

TEST(NewFile, RemovedOnlyWhileUntouched) {
  struct Row {
    const char* name;
    void (*meanwhile)(const std::filesystem::path& file);
    bool removed;
  };
  // Only the untouched file is removed. An empty file swapped in by rename must survive, so
  // identity is checked, not just emptiness. A link put in its place is left alone, and a vanished
  // file reports false.
  const Row rows[] = {
      {"untouched", [](const std::filesystem::path&) {}, true},
      {"written to", [](const std::filesystem::path& file) { std::ofstream(file) << "milik pengguna\n"; },
       false},
      {"replaced by another empty file",
       [](const std::filesystem::path& file) {
         std::ofstream(file.string() + ".other");
         std::filesystem::rename(file.string() + ".other", file);
       },
       false},
      {"replaced by a link",
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::create_symlink(file.string() + ".target", file);
       },
       false},
      {"gone", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const auto file = dir.path() / "held.bin";
    const auto made = create_new_file(file);
    ASSERT_TRUE(made && made->has_value());
    row.meanwhile(file);
    // symlink_status, so a link to a missing target still counts as present.
    const bool was_there = std::filesystem::exists(std::filesystem::symlink_status(file));
    EXPECT_EQ(remove_file_if_untouched(file, **made), row.removed);
    // The name remains exactly when it was there before the call and was not removed.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), was_there && !row.removed);
  }
}

}  // namespace
}  // namespace mirelkin::platform
