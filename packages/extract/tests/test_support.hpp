#pragma once

#include "core/fs.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace extract_test {

namespace fs = std::filesystem;

// A private temporary folder for one test or fixture, removed unless the test failed (kept for a look).
class TempDir {
 public:
  TempDir() : path_(vesk::testing::make_temp_dir("vesk-extract")) {}
  ~TempDir() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& content) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    vesk::core::write_file_atomic(p, content);
    return p;
  }

 private:
  fs::path path_;
};

}  // namespace extract_test
