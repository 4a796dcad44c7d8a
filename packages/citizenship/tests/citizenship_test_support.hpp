#pragma once

#include "citizenship/citizenship.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "extract/extract.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::citizenship::testing {

namespace fs = std::filesystem;

// Every file below a folder with its bytes, for "nothing changed" comparisons.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().lexically_relative(dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

using vesk::testing::expect_error;

// The package's hand-typed test data (a small comuni list, trees).
inline const fs::path TEST_DATA = fs::path(VESK_SOURCE_DIR) / "packages/citizenship/tests/data";

// Create a comuni cache folder below `dir` holding the small hand-typed list under the name the program looks
// for; return the folder, for VESK_COMUNI_CACHE.
inline fs::path make_comuni_cache(const fs::path& dir) {
  const fs::path cache = dir / "comuni";
  fs::create_directories(cache);
  fs::copy_file(TEST_DATA / "comuni.json",
                cache / ("lista-comuni-" + std::string(extract::CODICE_FISCALE_JS_VERSION) + ".json"));
  return cache;
}

// The doc_id of every row, in order.
inline std::vector<std::string> row_ids(const core::Json& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["doc_id"].get<std::string>());
  return ids;
}

// A fresh vault holding project "p"; the folder is kept when the test fails.
class CitizenshipVault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-citizenship-XXXXXX";
    dir = fs::path(::mkdtemp(tmpl));
    root = dir / "vault";
    project = vault::create_project("p", root.string());
    playbook = project / "playbook";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  vault::Project project_at(const std::string& id) const { return vault::Project::at(id, root.string()); }
  void write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, content);
  }
  core::Json stored_plan() const { return core::read_json_file(playbook / "citizenship-plan.json"); }
  std::string stored_markdown() const { return core::read_file(playbook / "CITIZENSHIP.md"); }

  fs::path dir;
  fs::path root;
  fs::path project;
  fs::path playbook;
};

}  // namespace vesk::citizenship::testing
