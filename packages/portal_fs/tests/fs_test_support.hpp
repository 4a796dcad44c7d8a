#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"
#include "portal_fs/portal_fs.hpp"
#include "vault/tests/project_fixture.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::portal_fs::testing {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

// A fresh vault holding project "p"; the folder is kept when the test fails.
class FsVault : public vesk::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    run_options.cwd = dir;
    run_options.timeout_seconds = 60;
  }

  // Write a task file beside the vault and return its path.
  fs::path task_file(const core::Json& task, const std::string& name = "task.json") const {
    fs::path path = dir / name;
    core::write_json_file(path, task);
    return path;
  }

  // The names of the packet files in the evidence inbox.
  std::vector<std::string> inbox() const { return core::list_dir_sorted(project / "inbox" / "evidence"); }

};

// A task.json object for the fs portal.
inline core::Json fs_task(const core::Json& extra = core::Json::object()) {
  core::Json task = {{"task_id", "task_fs_0000beef"}, {"portal", "fs"}};
  for (const auto& [key, value] : extra.items()) task[key] = value;
  return task;
}

}  // namespace vesk::portal_fs::testing
