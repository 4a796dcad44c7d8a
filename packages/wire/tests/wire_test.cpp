#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::testing::snapshot;

namespace {

constexpr const char* SSN = "269-93-5103";

class Wire : public vesk::testing::TempVaultTest {
 protected:
  fs::path project() { return vault / "rossi-demo"; }
  fs::path fixtures() { return fs::path(VESK_SOURCE_DIR) / "fixtures/rossi"; }
};

TEST_F(Wire, GoldenPathRunsEveryLayerAndKeepsTheSsnSealed) {
  const auto fixtures_before = snapshot(fixtures());
  auto r = vesk({"wire", "demo", "--auto-approve", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string dist = (project() / "share/dist").string();
  // With --json the report is all of standard output; the summary line goes to standard error.
  EXPECT_NE(r.err.find("wire demo OK project=rossi-demo cassettes=3 approved=2 audit_ok=True share=" + dist + "\n"),
            std::string::npos)
      << r.err;

  auto report = core::parse_json(r.out);
  const auto stored = core::read_json_file(project() / "share/golden_path_report.json");
  EXPECT_EQ(report["report_path"], (project() / "share/golden_path_report.json").string());
  report.erase("report_path");
  EXPECT_EQ(stored, report);
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "vault_root", "intake_items", "secret_id",
                                            "strip_outbound_sample", "cassette_packets", "approved_proposals",
                                            "pending_proposals", "share_dist", "audit_ok", "audit_events",
                                            "audit_event_kinds"}));
  // The log holds every act of the run, by kind.
  const auto& kinds = stored["audit_event_kinds"];
  EXPECT_GT(stored["audit_events"].get<int>(), 0);
  EXPECT_EQ(kinds.value("truth.approve", 0), 2) << kinds.dump();
  EXPECT_EQ(kinds.value("truth.import", 0), 1) << kinds.dump();
  EXPECT_EQ(kinds.value("intake.add", 0), static_cast<int>(fixtures_before.size())) << kinds.dump();
  EXPECT_EQ(kinds.value("secret.add", 0), 1) << kinds.dump();
  EXPECT_EQ(kinds.value("share.build", 0), 1) << kinds.dump();
  EXPECT_EQ(stored["intake_items"], fixtures_before.size());
  EXPECT_EQ(stored["approved_proposals"].size(), 2u);
  const std::string sample = stored["strip_outbound_sample"];
  EXPECT_EQ(sample.find(SSN), std::string::npos);
  EXPECT_NE(sample.find("last4=5103"), std::string::npos) << sample;

  // The full number is nowhere in clear: not in any project file, not on the site.
  for (const auto& [name, bytes] : snapshot(vault)) EXPECT_EQ(bytes.find(SSN), std::string::npos) << name;
  // The site and the packets exist, and one packet carries the act's transcript.
  EXPECT_TRUE(fs::is_regular_file(fs::path(dist) / "tree/family.ged"));
  bool transcript = false;
  for (const auto& [name, bytes] : snapshot(project() / "inbox/evidence")) {
    transcript = transcript || bytes.find("Atto di nascita") != std::string::npos;
  }
  EXPECT_TRUE(transcript);
  // A demo project of rehearsal data: it says so, and so does every packet its cassettes and the mock wrote.
  EXPECT_EQ(core::read_json_file(project() / "vault.json")["demo"], true);
  for (const auto& [name, bytes] : snapshot(project() / "inbox/evidence")) {
    EXPECT_EQ(core::parse_json(bytes)["synthetic"], true) << name;
  }
  // The plan holds the research that fits the Rossi line: FamilySearch and Antenati runs, no US-records task.
  EXPECT_EQ(kinds.value("portal.run", 0), 2) << kinds.dump();
  // Two facts were merged into the imported tree through the gate.
  EXPECT_NE(core::read_file(project() / "gedcom/truth.ged"), core::read_file(fixtures() / "family.ged"));
  // The demo wrote nothing into the fixture folder.
  EXPECT_EQ(snapshot(fixtures()), fixtures_before);
  EXPECT_TRUE(vesk({"audit", "verify", "--project", "rossi-demo"}).ok());
}

TEST_F(Wire, ApproveLimitZeroLeavesTheImportedTreeAndResetStartsOver) {
  auto first = vesk({"wire", "demo", "--approve-limit", "0"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find(" approved=0 "), std::string::npos) << first.out;
  EXPECT_EQ(core::read_file(project() / "gedcom/truth.ged"), core::read_file(fixtures() / "family.ged"));

  auto again = vesk({"wire", "demo", "--approve-limit", "0"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "error: project already exists: rossi-demo; pass reset=True to replace it\n");

  core::write_file_atomic(project() / "left-over.txt", "from the first run");
  auto reset = vesk({"wire", "demo", "--approve-limit", "0", "--reset"});
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_FALSE(fs::exists(project() / "left-over.txt"));
}

TEST_F(Wire, RefusesToRunWithoutItsPreconditions) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"wire", "demo"}, "error: approve_limit > 0 requires explicit auto_approve=True\n"},
      {{"wire", "demo", "--approve-limit", "-1"}, "error: approve_limit must be non-negative\n"},
      {{"wire", "demo", "--project", "../x", "--auto-approve"}, ""},
  };
  for (const auto& c : cases) {
    auto r = vesk(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_FALSE(fs::exists(project()));

  // No explicit vault root and no VESK_VAULT_ROOT: the default vault is never used for the demo.
  auto no_root = run({VESK_BIN, "wire", "demo", "--auto-approve"}, {{"HOME", dir.string()}});
  EXPECT_EQ(no_root.exit_code, 1);
  EXPECT_EQ(no_root.err, "error: vault_root or VESK_VAULT_ROOT required\n");
  EXPECT_FALSE(fs::exists(dir / "VeskVault"));
}

TEST_F(Wire, FindsTheFixturesOnlyInACheckoutOrThroughTheSetting) {
  // A copy of the program outside any checkout, run from a folder without fixtures.
  fs::create_directories(dir / "bin");
  fs::copy_file(VESK_BIN, dir / "bin/vesk");
  fs::permissions(dir / "bin/vesk", fs::perms::owner_all);
  // Its plug-in modules where an installed program finds them.
  fs::create_directory_symlink(fs::path(VESK_BIN).parent_path() / "lib", dir / "lib");
  const std::vector<std::string> argv = {(dir / "bin/vesk").string(), "--vault-root", vault.string(),
                                         "wire", "demo", "--approve-limit", "0"};
  auto lost = run(argv, {}, std::nullopt, dir);
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.err, "error: fixtures/rossi not found \u2014 run from vesk checkout or set VESK_REPO_ROOT\n");
  EXPECT_FALSE(fs::exists(project()));

  auto found = run(argv, {{"VESK_REPO_ROOT", VESK_SOURCE_DIR}, {"VESK_DATA_DIR", std::string(VESK_SOURCE_DIR) + "/packages"}},
                   std::nullopt, dir);
  EXPECT_EQ(found.exit_code, 0) << found.err;
}

}  // namespace
