#pragma once

// The one fixture for tests that need a project: a temporary vault holding project "p" (kept when the test fails).

#include "core/tests/support.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::testing {

class ProjectTest : public TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    root = vault;
    project = vault::create_project("p", root.string());
  }

  // The vault root as the --vault-root a command would be given.
  std::optional<std::string> vault_root() const { return root.string(); }
  // A project of this vault, resolved (it need not exist).
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }

  std::filesystem::path root;
  std::filesystem::path project;  // the folder of project "p"
};

}  // namespace vesk::testing
