#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <string>

namespace vesk::vault::testing {

// A throw-away vault root; kept on failure so the files can be looked at.
class TempVault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-vault-XXXXXX";
    root = std::filesystem::path(mkdtemp(tmpl));
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(root);
  }
  std::optional<std::string> vr() const { return root.string(); }

  // Every file below a folder with its bytes, for before/after comparisons.
  static std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().lexically_relative(dir).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }

  std::filesystem::path root;
};

}  // namespace vesk::vault::testing
