#pragma once

#include "core/crypto.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/tests/support.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "vault/tests/project_fixture.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::portal_antenati::testing {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

// A fresh vault holding project "p"; the folder is kept when the test fails.
class AntenatiVault : public vesk::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    run_options.cwd = dir;
    run_options.timeout_seconds = 60;
  }

  AntenatiOptions options(const std::string& mode = "cassette") const {
    AntenatiOptions o;
    o.mode = mode;
    return o;
  }

  // Write playbook/tasks/<task_id>.json for an antenati task with the given extra members.
  void write_task(const std::string& task_id, const core::Json& extra = core::Json::object()) const {
    core::Json task = {{"task_id", task_id}, {"portal", "antenati"}};
    for (const auto& [key, value] : extra.items()) task[key] = value;
    fs::create_directories(project / playbook::TASKS_DIR);
    core::write_json_file(project / playbook::TASKS_DIR / (task_id + ".json"), task);
  }

  // Every file below the project folder with its bytes.
  std::map<std::string, std::string> files() const { return vesk::testing::snapshot(project); }

  std::vector<std::string> inbox() const { return core::list_dir_sorted(project / "inbox" / "evidence"); }

};

inline std::string fixture_sha() { return core::sha256_hex(core::read_file(core::data_path(TILE_FIXTURE))); }

}  // namespace vesk::portal_antenati::testing
