// Crash points one by one: each changing command is run with a preload library that kills it, or makes the call
// fail with ENOSPC or EIO, at its Nth file-system call below the vault; then a later run recovers the project and
// the project must be exactly as before the command or exactly as after a clean run of it, with its audit log
// agreeing and verifying, and nothing half-written or temporary left.
//
// The suite tries a spread sample of the points; VESK_CRASHPOINTS=all (scripts/crashpoints.sh) tries every one.

#include "core/tests/support.hpp"

#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vesk::core::Json;
using vesk::testing::Env;

const char* const TREE =
    "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n0 @I2@ INDI\n1 NAME Marco /Esempio/\n0 TRLR\n";
const char* const OTHER_TREE = "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Anna /Altra/\n0 TRLR\n";

Json packet(const std::string& id, const std::string& xref) {
  Json p = vesk::core::parse_json(R"({"packet_id": "", "portal": "fs", "person_refs": [],
    "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca"}, "status": "CANDIDATE",
    "source": {"kind": "ark", "ref": "ark:/61903/1:1:TEST"}, "added_by": "agent", "merge": "HUMAN_GATE_REQUIRED"})");
  p["packet_id"] = id;
  p["person_refs"].push_back(xref);
  return p;
}

class CrashPoints : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    if (!fs::exists(VESK_CRASH_SHIM)) GTEST_SKIP() << "crash shim not built";
    templ = dir / "template";
    vault = templ;
  }

  std::string ok(const std::vector<std::string>& args, Env env = {}) {
    auto r = vesk(args, std::move(env));
    EXPECT_EQ(r.exit_code, 0) << vesk::core::join(args, " ") << "\n" << r.err;
    return r.out;
  }

  // A project with a tree, two accepted packets and a pending proposal for each.
  std::vector<std::string> truth_project() {
    ok({"project", "new", "p"});
    vesk::core::write_file_atomic(dir / "tree.ged", TREE);
    vesk::core::write_file_atomic(dir / "other.ged", OTHER_TREE);
    ok({"truth", "import", (dir / "tree.ged").string(), "--project", "p"});
    std::vector<std::string> ids;
    for (auto [id, xref] : {std::pair{"ep_fs_0a1b2c3d4e", "@I1@"}, std::pair{"ep_fs_1a1b2c3d4e", "@I2@"}}) {
      vesk::core::write_file_atomic(dir / (std::string(id) + ".json"), vesk::core::dump_json(packet(id, xref)));
      ok({"truth", "accept", (dir / (std::string(id) + ".json")).string(), "--project", "p"});
      Json proposal = vesk::core::parse_json(ok({"truth", "propose", id, "--project", "p"}));
      ids.push_back(proposal["proposal_id"].get<std::string>());
    }
    return ids;
  }

  // What must be all or nothing, read from the project: tree, history, proposals, inbox, intake, secrets and the
  // audit log's events (less recoveries, which only a crash adds).
  Json state(const fs::path& root) {
    const fs::path p = root / "p";
    Json out = Json::object();
    auto read = [&](const fs::path& f) { return fs::exists(f) ? vesk::core::read_file(f) : std::string("(none)"); };
    out["tree"] = vesk::core::sha256_hex(read(p / "gedcom/truth.ged"));
    Json history = Json::array();
    const std::string index = read(p / "gedcom/history/index.jsonl");  // the lines are views into it
    for (auto line : vesk::core::split_lines(index)) {
      if (line.empty() || line == "(none)") continue;
      Json e = vesk::core::parse_json(line);
      history.push_back(e.value("action", "") + " " + e.value("after", ""));
      // Every version history names is stored whole under its hash.
      std::string after = e.value("after", "");
      EXPECT_EQ(vesk::core::sha256_hex(read(p / "gedcom/history" / (after + ".ged"))), after) << line;
    }
    out["history"] = history;
    Json proposals = Json::object();
    for (const auto& name : vesk::core::list_dir_sorted(p / "proposals")) {
      proposals[name] = vesk::core::read_json_file(p / "proposals" / name).value("status", "");
    }
    out["proposals"] = proposals;
    out["inbox"] = vesk::core::list_dir_sorted(p / "inbox/evidence");
    out["raw"] = vesk::core::list_dir_sorted(p / "raw");
    out["manifest"] = vesk::core::sha256_hex(read(p / "intake-manifest.json"));
    Json registry = fs::exists(p / "secrets/registry.json") ? vesk::core::read_json_file(p / "secrets/registry.json")
                                                            : Json::object();
    out["secrets"] = registry.contains("secrets") ? registry["secrets"].size() : 0;
    out["envelope"] = fs::exists(p / "secrets/identity.enc");
    Json events = Json::array();
    const std::string log = read(p / "audit/audit.log.jsonl");
    for (auto line : vesk::core::split_lines(log)) {
      if (line.empty() || line == "(none)") continue;
      Json e = vesk::core::parse_json(line);
      if (e.value("event", "") == "journal.recover") continue;
      std::string object = e.value("object", "");
      // Secret ids are drawn anew by each run.
      if (e.value("event", "") == "secret.add") object = "<id>";
      events.push_back(e.value("event", "") + " " + object);
    }
    out["audit"] = events;
    return out;
  }

  // Files a run may never leave behind once a later run has recovered the project.
  std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root / "p")) return out;
    for (auto it = fs::recursive_directory_iterator(root / "p"); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (name == ".journal" || name.find(".tmp-") != std::string::npos || name.find(".jnl-") != std::string::npos) {
        out.push_back(it->path().string());
      }
    }
    return out;
  }

  fs::path fresh_copy(const std::string& name) {
    fs::path work = dir / name;
    fs::remove_all(work);
    fs::copy(templ, work, fs::copy_options::recursive);
    return work;
  }

  vesk::core::ProcessResult shimmed(const fs::path& root, const std::vector<std::string>& command, long at,
                                    const std::string& mode, const fs::path& count_file, const Env& extra) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", root.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    Env env = {{"LD_PRELOAD", VESK_CRASH_SHIM},
               {"VESK_CRASH_ROOT", root.string()},
               {"VESK_CRASH_AT", std::to_string(at)},
               {"VESK_CRASH_MODE", mode},
               {"VESK_CRASH_COUNT", count_file.string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return run(argv, env);
  }

  // Run `command` against a copy of the template once cleanly, then once per chosen point for each way of
  // failing; after each, recover and check the invariants.
  void try_points(const std::vector<std::string>& command, const Env& extra = {}, bool recover = true) {
    const Json before = state(templ);
    fs::path clean = fresh_copy("clean");
    fs::path count_file = dir / "count";
    auto r = shimmed(clean, command, 0, "kill", count_file, extra);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(count_file)) << "the preload library did not load";
    const long total = std::stol(vesk::core::read_file(count_file));
    ASSERT_GT(total, 0);
    const Json after = state(clean);
    ASSERT_NE(before, after) << "the command changed nothing";

    const bool all = std::getenv("VESK_CRASHPOINTS") && std::string(std::getenv("VESK_CRASHPOINTS")) == "all";
    std::map<std::string, std::set<long>> plan;
    for (long at = 1; at <= total; ++at) {
      // The suite takes every point of short runs and a spread of longer ones, always with the last few (the
      // commit's own steps); failures are tried more coarsely than kills.
      const long stride = all ? 1 : std::max(1L, total / 12);
      if (all || at % stride == 0 || at > total - 4) plan["kill"].insert(at);
      if (all || at % (stride * 3) == 0 || at == total) plan[at % 2 ? "enospc" : "eio"].insert(at);
    }
    int reached_after = 0, stayed_before = 0;
    for (const auto& [mode, points] : plan) {
      for (long at : points) {
        SCOPED_TRACE(mode + " at call " + std::to_string(at) + " of " + std::to_string(total));
        fs::path work = fresh_copy("work");
        auto crashed = shimmed(work, command, at, mode, dir / "ignored", extra);
        EXPECT_FALSE(crashed.exit_code == 0 && mode == "kill") << "not killed";
        // Any later changing command recovers first.
        std::vector<std::string> recover_argv = {VESK_BIN, "--vault-root", work.string(), "vault", "recover",
                                            "--project", "p"};
        if (recover) {
          auto rec = run(recover_argv);
          ASSERT_EQ(rec.exit_code, 0) << rec.err;
        }
        if (fs::exists(work / "p" / "vault.json")) {
          auto verify = run({VESK_BIN, "--vault-root", work.string(), "audit", "verify", "--project", "p"});
          EXPECT_EQ(verify.exit_code, 0) << verify.err;
        }
        EXPECT_EQ(leftovers(work), std::vector<std::string>{});
        Json now = state(work);
        if (now == after) {
          ++reached_after;
        } else if (now == before) {
          ++stayed_before;
          // A run that failed must say so.
          EXPECT_NE(crashed.exit_code, 0);
        } else {
          ADD_FAILURE() << "half a change:\nbefore " << before.dump() << "\nafter  " << after.dump() << "\nnow    "
                        << now.dump() << "\n" << crashed.err;
        }
        if (HasFailure()) return;
      }
    }
    // Both outcomes occur: early points leave the project as it was, late ones complete the change.
    EXPECT_GT(stayed_before, 0);
    EXPECT_GT(reached_after, 0);
  }

  fs::path templ;
};

TEST_F(CrashPoints, Approve) {
  auto ids = truth_project();
  try_points({"truth", "approve", ids[0], "--project", "p"});
}

TEST_F(CrashPoints, Reject) {
  auto ids = truth_project();
  try_points({"truth", "reject", ids[1], "--project", "p"});
}

TEST_F(CrashPoints, UndoAndRestore) {
  auto ids = truth_project();
  ok({"truth", "approve", ids[0], "--project", "p"});
  try_points({"truth", "undo", "--project", "p"});
  try_points({"truth", "restore", "1", "--project", "p"});
}

TEST_F(CrashPoints, Import) {
  truth_project();
  try_points({"truth", "import", (dir / "other.ged").string(), "--project", "p"});
}

TEST_F(CrashPoints, SecretAdd) {
  ok({"project", "new", "p"});
  try_points({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value",
              "123-45-6789", "--passphrase", "correct horse"});
}

TEST_F(CrashPoints, IntakeAdd) {
  ok({"project", "new", "p"});
  vesk::core::write_file_atomic(dir / "notes.txt", "Nonna Anna, born in Lucca\n");
  try_points({"intake", "add", (dir / "notes.txt").string(), "--project", "p"});
}

// An import is staged in the vault's work folder and moved into place with its audit entry already in it: the
// project appears whole or not at all.
TEST_F(CrashPoints, ConciergeImport) {
  truth_project();
  const fs::path bundle = dir / "p.fernet";
  ok({"concierge", "pack", "--project", "p", "--fernet", "--passphrase", "correct horse", "--output", bundle.string()});
  fs::remove_all(templ / "p");
  try_points({"concierge", "import", "--bundle", bundle.string(), "--passphrase", "correct horse"}, {}, false);
}

}  // namespace
