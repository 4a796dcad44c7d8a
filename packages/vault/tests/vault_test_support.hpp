#pragma once

#include "core/tests/support.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::vault::testing {

// A throw-away folder used as the vault root itself; kept on failure so the files can be looked at.
class TempVault : public ::testing::Test {
 protected:
  void SetUp() override { root = vesk::testing::make_temp_dir("vesk-vault"); }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(root);
  }
  std::optional<std::string> vr() const { return root.string(); }
  // The project "p" under this root (it need not exist yet).
  vault::Project project(const std::string& id = "p") const { return vault::Project::at(id, vr()); }

  std::filesystem::path root;
};

}  // namespace vesk::vault::testing
