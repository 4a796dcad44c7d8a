#pragma once

#include "core/crypto.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/tests/support.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::portal_antenati::testing {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

// A fresh vault holding project "p"; the folder is kept when the test fails.
class AntenatiVault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-portal-ant-XXXXXX").string();
    dir = fs::path(::mkdtemp(tmpl.data()));
    root = dir / "vault";
    project = vault::create_project("p", root.string());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  // A project of this vault, resolved (it need not exist).
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }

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
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(project)) {
      if (e.is_regular_file()) out[e.path().lexically_relative(project).generic_string()] = core::read_file(e.path());
    }
    return out;
  }

  std::vector<std::string> inbox() const { return core::list_dir_sorted(project / "inbox" / "evidence"); }

  // Run the built binary against this vault.
  core::ProcessResult vesk(std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {}) const {
    core::ProcessRequest request;
    request.argv = {VESK_BIN, "--vault-root", root.string()};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env_set = std::move(env);
    request.env_unset = {ENV_LIVE_STUB};
    request.cwd = dir;
    request.timeout_seconds = 60;
    return core::run_process(request);
  }

  fs::path dir;
  fs::path root;
  fs::path project;
};

inline std::string fixture_sha() { return core::sha256_hex(core::read_file(core::data_path(TILE_FIXTURE))); }

}  // namespace vesk::portal_antenati::testing
