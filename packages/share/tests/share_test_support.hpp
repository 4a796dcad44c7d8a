#pragma once

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "share/share.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::share::testing {

namespace fs = std::filesystem;

inline std::string source_dir() { return VESK_SOURCE_DIR; }

// Every regular file below a folder with its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = core::read_file(e.path());
  }
  return out;
}

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

inline void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A shell script that is executable.
inline void write_script(const fs::path& path, const std::string& body) {
  write(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A small three-generation family: two grandparents who died, their son and his wife, and a granddaughter.
inline std::string family_tree() {
  return "0 HEAD\n"
         "1 SOUR vesk\n"
         "1 FILE /Users/op/Desktop/family/rossi.ged\n"
         "1 CHAR UTF-8\n"
         "0 @I1@ INDI\n1 NAME Giulia /Rossi/\n1 SEX F\n1 BIRT\n2 DATE 12 MAR 1988\n2 PLAC Boston\n1 FAMC @F2@\n"
         "0 @I2@ INDI\n1 NAME Marco /Rossi/\n1 SEX M\n1 BIRT\n2 DATE 4 JUN 1955\n2 PLAC Lucca\n1 FAMS @F2@\n"
         "1 FAMC @F1@\n"
         "0 @I3@ INDI\n1 NAME Anna /Bianchi/\n1 SEX F\n1 BIRT\n2 DATE 1958\n1 FAMS @F2@\n"
         "0 @I4@ INDI\n1 NAME Giuseppe /Rossi/\n1 SEX M\n1 BIRT\n2 DATE 3 JAN 1890\n2 PLAC Lucca\n1 DEAT\n"
         "2 DATE 1960\n1 FAMS @F1@\n"
         "0 @I5@ INDI\n1 NAME Teresa /Conti/\n1 SEX F\n1 BIRT\n2 DATE ABT 1894\n2 PLAC Barga\n1 DEAT\n"
         "1 FAMS @F1@\n"
         "0 @F1@ FAM\n1 HUSB @I4@\n1 WIFE @I5@\n1 CHIL @I2@\n1 MARR\n2 DATE 1920\n"
         "0 @F2@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
         "0 TRLR\n";
}

// A throw-away vault root holding project "p", and a data folder with the real templates and a small
// stand-in viewer; kept on failure so its files can be looked at.
class ShareVault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-share-test-XXXXXX";
    base = fs::path(::mkdtemp(tmpl));
    root = base / "vault";
    project = vault::create_project("p", vr());
    data = base / "data";
    fs::create_directories(data / "share" / "templates");
    for (const char* name : {"index.html", "_headers", "tree-view.html", "tree-shell.html", "index-public.html",
                             "tree-view-public.html", "tree-shell-public.html"}) {
      fs::copy_file(fs::path(source_dir()) / "packages/share/templates" / name, data / "share/templates" / name);
    }
    viewer = data / "share/vendor/topola";
    write(viewer / "index.html", "<!DOCTYPE html><title>viewer</title>\n");
    write(viewer / "app.js", "console.log('phone 555123456');\n");
    write(viewer / "app.js.map", "{}\n");
    write(viewer / "VENDOR.md", "# notes\n");
    write(viewer / "branches" / "old.html", "old\n");
    write(viewer / "sub" / "stale.ged", "0 HEAD\n");
    write(viewer / "sub" / "keep.txt", "kept\n");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }
  std::optional<std::string> vr() const { return root.string(); }
  void write_truth(const std::string& text) { write(project / "gedcom" / "truth.ged", text); }

  fs::path base;
  fs::path root;
  fs::path project;
  fs::path data;
  fs::path viewer;
};

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Run a program with captured output; variables named in unset are removed from its environment.
inline CliRun run_program(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {},
                          std::vector<std::string> unset = {}) {
  core::ProcessRequest request;
  request.argv = std::move(argv);
  request.env_set = std::move(env);
  request.env_unset = std::move(unset);
  for (const char* name : {"VESK_VAULT_ROOT", "VESK_DATA_DIR", "VESK_WRANGLER", "VESK_PAGES_PROJECT",
                           "VESK_PAGES_DOMAIN", "VESK_CF_API_BASE", "CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID",
                           "VESK_CF_ACCOUNT_ID"}) {
    request.env_unset.emplace_back(name);
  }
  request.timeout_seconds = 120;
  auto result = core::run_process(request);
  return CliRun{result.exit_code, result.out, result.err};
}

// The built program with the vault root before the group name.
inline CliRun run_vesk(const fs::path& vault_root, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault_root.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(std::move(argv), std::move(env));
}

// A helper process started for a test (a small server), stopped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// Wait for a file that a starting server writes once it listens; return its content.
inline std::optional<std::string> wait_for_file(const fs::path& path, int seconds = 10) {
  for (int i = 0; i < seconds * 40; ++i) {
    if (fs::exists(path)) return core::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

}  // namespace vesk::share::testing
