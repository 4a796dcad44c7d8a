#pragma once

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

namespace vesk::truth::testing {

namespace fs = std::filesystem;

using vesk::testing::expect_error;
using vesk::testing::run_vesk;

// Records as the JSON their files hold.
template <typename Record>
std::vector<core::Json> as_json(const std::vector<Record>& records) {
  std::vector<core::Json> out;
  for (const auto& r : records) out.push_back(r.to_json());
  return out;
}
using vesk::testing::ScopedEnv;
using vesk::testing::snapshot;
using Outcome = vesk::testing::CliRun;

// A valid packet; tests change what they need.
inline core::Json sample_packet(const std::string& packet_id = "ep_fs_0a1b2c3d4e", const std::string& xref = "@I1@") {
  core::Json packet = core::parse_json(R"({
    "packet_id": "",
    "portal": "fs",
    "person_refs": [],
    "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca"},
    "status": "CANDIDATE",
    "source": {"kind": "ark", "ref": "ark:/61903/1:1:TEST"},
    "added_by": "agent",
    "merge": "HUMAN_GATE_REQUIRED"
  })");
  packet["packet_id"] = packet_id;
  packet["person_refs"].push_back(xref);
  return packet;
}

inline const char* const ANNA_TREE = "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n0 TRLR\n";

// A throw-away vault root holding project "p"; kept on failure so its files can be looked at.
class TruthVault : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    // The vault root exists and is private before the project is made, as a fresh temporary folder would be.
    fs::create_directory(vault);
    fs::permissions(vault, fs::perms::owner_all);
    root = vault;
    project = vault::create_project("p", vr());
  }
  std::optional<std::string> vr() const { return root.string(); }
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vr()); }

  void write(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, bytes);
  }
  void write_tree(const std::string& text) const { write(project / "gedcom/truth.ged", text); }
  std::string tree() const { return core::read_file(project / "gedcom/truth.ged"); }

  fs::path root;
  fs::path project;
};

}  // namespace vesk::truth::testing
