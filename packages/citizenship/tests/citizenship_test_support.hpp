#pragma once

#include "citizenship/citizenship.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "vault/tests/project_fixture.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::citizenship::testing {

namespace fs = std::filesystem;

using vesk::testing::expect_error;
using vesk::testing::snapshot;

// The package's hand-typed test data (a small comuni list, trees).
inline const fs::path TEST_DATA = fs::path(VESK_SOURCE_DIR) / "packages/citizenship/tests/data";

// The doc_id of every row, in order.
inline std::vector<std::string> row_ids(const core::Json& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["doc_id"].get<std::string>());
  return ids;
}

// A fresh vault holding project "p"; the folder is kept when the test fails.
class CitizenshipVault : public vesk::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    playbook = project / "playbook";
  }

  vault::Project project_at(const std::string& id) const { return vault::Project::at(id, root.string()); }
  void write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, content);
  }
  core::Json stored_plan() const { return core::read_json_file(playbook / "citizenship-plan.json"); }
  std::string stored_markdown() const { return core::read_file(playbook / "CITIZENSHIP.md"); }

  fs::path playbook;
};

}  // namespace vesk::citizenship::testing
