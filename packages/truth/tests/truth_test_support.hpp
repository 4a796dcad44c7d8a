#pragma once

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

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

namespace vesk::truth::testing {

namespace fs = std::filesystem;

// Every file below a folder with its bytes, for "nothing else changed" comparisons.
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

// Records as the JSON their files hold.
template <typename Record>
std::vector<core::Json> as_json(const std::vector<Record>& records) {
  std::vector<core::Json> out;
  for (const auto& r : records) out.push_back(r.to_json());
  return out;
}
using vesk::testing::ScopedEnv;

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
class TruthVault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-truth-XXXXXX";
    root = fs::path(::mkdtemp(tmpl));
    project = vault::create_project("p", vr());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root);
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

// The built program run with the vault root before the group name; VESK_PREBIND_TOKEN is cleared
// unless the test sets it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome run_vesk(const fs::path& vault_root, std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  core::ProcessRequest request;
  request.argv = {VESK_BIN, "--vault-root", vault_root.string()};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env_unset = {"VESK_PREBIND_TOKEN", "VESK_VAULT_ROOT"};
  request.env_set = std::move(env);
  request.timeout_seconds = 60;
  auto result = core::run_process(request);
  return Outcome{result.exit_code, result.out, result.err};
}

}  // namespace vesk::truth::testing
