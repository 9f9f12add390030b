// A fresh temporary directory that the test runs in: created and entered in
// SetUp, left and removed in TearDown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace gifconv::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    std::string templ =
        (std::filesystem::temp_directory_path() / "gifconv-frontend-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // The canonical form is what getcwd reports once we are inside.
    dir_ = std::filesystem::canonical(templ).string();
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The directory as getcwd reports it.
  const std::string& Dir() const { return dir_; }

  static void WriteFile(const std::string& name, const std::string& bytes = "not a picture") {
    std::ofstream file(name, std::ios::binary);
    file << bytes;
  }

  static std::string ReadFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path oldCwd_;
  std::string dir_;
};

}  // namespace gifconv::testing
