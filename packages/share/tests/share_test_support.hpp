#pragma once

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "share/share.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vesk::share::testing {

namespace fs = std::filesystem;

inline std::string source_dir() { return VESK_SOURCE_DIR; }

using vesk::testing::Child;
using vesk::testing::CliRun;
using vesk::testing::expect_error;
using vesk::testing::run_vesk;
using vesk::testing::ScopedEnv;
using vesk::testing::snapshot;
using vesk::testing::wait_for_file;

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
    base = vesk::testing::make_temp_dir("vesk-share-test");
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
  std::string root_note() const { return vesk::testing::root_note_for(root); }
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vr()); }
  void write_truth(const std::string& text) { write(project / "gedcom" / "truth.ged", text); }

  fs::path base;
  fs::path root;
  fs::path project;
  fs::path data;
  fs::path viewer;
};

// Any program run through the kit, read as status and the two outputs like the program's own runs.
inline CliRun run_cli(std::vector<std::string> argv, vesk::testing::Env env = {}) {
  auto result = vesk::testing::run_program(std::move(argv), {.env = std::move(env)});
  return CliRun{result.exit_code, result.out, result.err};
}

}  // namespace vesk::share::testing
