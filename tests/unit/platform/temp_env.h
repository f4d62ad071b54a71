/*
 * TempDir makes a unique folder from a mkdtemp pattern and deletes it with its contents on
 * destruction. ScopedEnv saves a variable's previous value and restores it, or unsets it, on
 * destruction. Both refuse copies, so each cleanup runs once. read_text and write_text move whole
 * files as raw bytes.
 */
#pragma once

// Test helpers: a temporary folder removed at the end, and an environment
// variable set for the length of a scope.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace mirelkin::platform::testing {

class TempDir {
 public:
  // mkdtemp rewrites the trailing X's in place, which is why pattern.data() is passed. If it
  // fails, the unchanged pattern is still stored as the path.
  explicit TempDir(const std::string& infix = "") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("mirelkin-test" + infix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before setenv or unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Missing parent folders are created first. The temporary stream writes and closes within this
  // statement.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace mirelkin::platform::testing
