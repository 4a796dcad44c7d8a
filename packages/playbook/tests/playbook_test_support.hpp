#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "playbook/playbook.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::playbook::testing {

namespace fs = std::filesystem;

using vesk::testing::snapshot;

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// An expected page from tests/expected with the plan date filled in.
inline std::string expected_page(const std::string& name, const std::string& planned = core::local_date_today()) {
  std::string text = core::read_file(fs::path(VESK_SOURCE_DIR) / "packages/playbook/tests/expected" / name);
  const std::string mark = "@PLANNED@";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), planned);
  return text;
}

// A fresh vault holding project "p", with an empty comuni cache folder so the synthetic rows are used.
// The folder is kept when the test fails.
class PlaybookVault : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    root = vault;
    cache = use_comuni_cache();
    run_options.cwd = dir;
    run_options.timeout_seconds = 60;
    project = vault::create_project("p", root.string());
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  // A project of this vault, resolved (it need not exist).
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }

  // Write a source file outside the vault and take it in; return the blob's path.
  fs::path intake_note(const std::string& name, const std::string& content) {
    fs::path source = dir / "sources" / name;
    fs::create_directories(source.parent_path());
    core::write_file_atomic(source, content);
    return intake::add_file(vault::Project::at("p", vault_root()), source).blob;
  }

  void write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, content);
  }

  fs::path truth_ged() const { return project / "gedcom" / "truth.ged"; }

  fs::path root;
  fs::path cache;
  fs::path project;
};

// A GEDCOM text with n individuals @I1@..@In@, each with a name, a birth place and a year.
inline std::string tree_with(int n) {
  std::string text = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= n; ++i) {
    text += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i) + " /Rossi/\n1 BIRT\n2 DATE " +
            std::to_string(1880 + i) + "\n2 PLAC Castelfinto, SY\n";
  }
  return text + "0 TRLR\n";
}

}  // namespace vesk::playbook::testing
