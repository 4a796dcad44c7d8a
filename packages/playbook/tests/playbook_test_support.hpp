#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "playbook/playbook.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::playbook::testing {

namespace fs = std::filesystem;

// Set (or unset, with nullopt) an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every file below a folder with its bytes, for "nothing changed" comparisons.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    out[e.path().lexically_relative(dir).string()] = core::read_file(e.path());
  }
  return out;
}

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
class PlaybookVault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-playbook-XXXXXX").string();
    dir = fs::path(::mkdtemp(tmpl.data()));
    root = dir / "vault";
    cache = dir / "comuni-cache";
    fs::create_directories(cache);
    cache_env.emplace("VESK_COMUNI_CACHE", cache.string());
    project = vault::create_project("p", root.string());
  }
  void TearDown() override {
    cache_env.reset();
    if (!HasFailure()) fs::remove_all(dir);
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  // A project of this vault, resolved (it need not exist).
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }

  // Write a source file outside the vault and take it in; return the blob's path.
  fs::path intake_note(const std::string& name, const std::string& content) {
    fs::path source = dir / "sources" / name;
    fs::create_directories(source.parent_path());
    core::write_file_atomic(source, content);
    return intake::add_file("p", source, vault_root()).blob;
  }

  void write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, content);
  }

  fs::path truth_ged() const { return project / "gedcom" / "truth.ged"; }

  // Run the built binary against this vault.
  core::ProcessResult vesk(std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {}) const {
    core::ProcessRequest request;
    request.argv = {VESK_BIN, "--vault-root", root.string()};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env_set = std::move(env);
    request.env_set.emplace_back("VESK_COMUNI_CACHE", cache.string());
    request.cwd = dir;
    request.timeout_seconds = 60;
    return core::run_process(request);
  }

  fs::path dir;
  fs::path root;
  fs::path cache;
  fs::path project;
  std::optional<EnvGuard> cache_env;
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
