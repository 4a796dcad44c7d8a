#include "audit/record.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::testing::snapshot;

namespace {

// Three people, each with a birth place in Italy, so that every default portal plans a task for each.
constexpr const char* THREE_PEOPLE =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Marco /Rossi/\n1 BIRT\n2 DATE 1901\n2 PLAC Calitri, Avellino, Campania\n"
    "0 @I2@ INDI\n1 NAME Giuseppe /Rossi/\n1 BIRT\n2 DATE 1870\n2 PLAC Calitri, Avellino, Campania\n"
    "0 @I3@ INDI\n1 NAME Rosa /Esposito/\n1 BIRT\n2 DATE 1905\n2 PLAC Teora, Avellino, Campania\n"
    "0 TRLR\n";

class Job : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    ASSERT_TRUE(vesk({"project", "new", "case1"}).ok());
    core::write_file_atomic(dir / "tree.ged", THREE_PEOPLE);
    auto r = vesk({"truth", "import", (dir / "tree.ged").string(), "--project", "case1"});
    ASSERT_TRUE(r.ok()) << r.err;
  }

  core::Json run_json(std::vector<std::string> extra) {
    std::vector<std::string> args = {"job", "run", "--project", "case1", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With --json the document is all of standard output.
    return core::parse_json(r.out);
  }

  std::multiset<std::string> portals_run(const core::Json& result) {
    std::multiset<std::string> out;
    for (const auto& r : result["portal_results"]) out.insert(r["portal"].get<std::string>());
    return out;
  }

  fs::path project() { return vault / "case1"; }
};

// The plan holds the line's research that fits each person (no US-records task for a family with no US event), so
// the run is the FamilySearch task and each Antenati task.
TEST_F(Job, DefaultRunPlansTheLinesTasksRunsEachAntenatiTaskAndTheFamilySearchOneAndApprovesNothing) {
  const auto tree_before = core::read_file(project() / "gedcom/truth.ged");
  auto r = vesk({"job", "run", "--project", "case1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "job run: project=case1 subjects=0 tasks=6 packets=4 pending=0 (auto_approve=false)\n"
            "  next: Review evidence on Approve (vesk truth review / desktop Approve)\n"
            "  next: Approve matches only: vesk truth approve <proposal_id> (human gate)\n"
            "  next: Export: vesk job export --project \u2026 --kind share|ai|concierge\n");

  auto result = run_json({});
  EXPECT_EQ(result["auto_approve"], false);
  EXPECT_EQ(result["tasks_planned"], 6);
  EXPECT_EQ(portals_run(result), (std::multiset<std::string>{"fs", "antenati", "antenati", "antenati"}));
  // The second run finds its four packets in the inbox and lands no copy of them.
  EXPECT_EQ(result["evidence_packets"], 4);
  EXPECT_EQ(result["identical_packets"], 4);
  EXPECT_EQ(result["pending_proposals"], 0);
  // Each entry names its portal first, then carries the adapter's own result.
  for (const auto& entry : result["portal_results"]) {
    EXPECT_EQ(entry.begin().key(), "portal");
    EXPECT_TRUE(fs::is_regular_file(entry["packet_path"].get<std::string>())) << entry.dump();
  }
  EXPECT_TRUE(fs::is_regular_file(result["find_plan"].get<std::string>()));
  EXPECT_TRUE(fs::is_regular_file(result["find_md"].get<std::string>()));
  EXPECT_EQ(core::read_file(project() / "gedcom/truth.ged"), tree_before);
  EXPECT_FALSE(fs::exists(project() / "proposals") && !fs::is_empty(project() / "proposals"));
}

TEST_F(Job, RunningAgainPointsToThePacketsTheInboxHoldsAndLandsOnlyWhatIsNew) {
  auto first = run_json({});
  EXPECT_EQ(first["evidence_packets"], 4);
  EXPECT_EQ(first["identical_packets"], 0);
  const auto inbox = snapshot(project() / "inbox/evidence");

  auto again = vesk({"job", "run", "--project", "case1"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("packets=4 pending=0 (auto_approve=false)\n"
                           "  identical packets already in the inbox: 4 (no copies landed)\n"),
            std::string::npos)
      << again.out;
  auto second = run_json({});
  EXPECT_EQ(second["identical_packets"], 4);
  EXPECT_EQ(snapshot(project() / "inbox/evidence"), inbox);
  // Each entry names the packet the first run landed for the same task.
  for (size_t i = 0; i < second["portal_results"].size(); ++i) {
    const auto& entry = second["portal_results"][i];
    EXPECT_EQ(entry["landed"], false) << entry.dump();
    EXPECT_EQ(entry["identical_to"], first["portal_results"][i]["packet_id"]) << entry.dump();
    EXPECT_EQ(entry["packet_path"], first["portal_results"][i]["packet_path"]) << entry.dump();
  }

  // A finding that really differs (Rosa's birth year, so her register search) still lands its packet.
  std::string tree = THREE_PEOPLE;
  tree.replace(tree.find("1905"), 4, "1906");
  core::write_file_atomic(dir / "tree.ged", tree);
  ASSERT_TRUE(vesk({"truth", "import", (dir / "tree.ged").string(), "--project", "case1"}).ok());
  auto third = run_json({});
  EXPECT_EQ(third["evidence_packets"], 5);
  EXPECT_EQ(third["identical_packets"], 3);
}

// Cassettes rehearse research: every packet says it is synthetic, every task it ran stays open, noted as
// rehearsed, and the audit log holds the job and each portal run it made, the operator as actor.
TEST_F(Job, RehearsalsLeaveTheirTasksOpenAndTheRunIsAudited) {
  auto result = run_json({});
  core::Json packet_ids = core::Json::array();
  for (const auto& entry : result["portal_results"]) {
    const std::string packet_id = entry["packet_id"].get<std::string>();
    packet_ids.push_back(packet_id);
    const core::Json packet = core::read_json_file(entry["packet_path"].get<std::string>());
    EXPECT_EQ(packet["synthetic"], true) << packet_id;
    const std::string task_id = packet["task_id"].get<std::string>();
    core::Json task = core::read_json_file(project() / "playbook/tasks" / (task_id + ".json"));
    EXPECT_EQ(task["state"], "open") << task_id;
    EXPECT_EQ(task["rehearsed"]["packet"], packet_id + ".json") << task_id;
    EXPECT_EQ(task["rehearsed"]["synthetic"], true) << task_id;
  }

  const std::string operator_name = vesk::audit::actor_or_os_user(std::nullopt);
  std::vector<core::Json> jobs, runs;
  for (const auto& entry : vesk::audit::read_log(project() / "audit/audit.log.jsonl")) {
    if (entry["event"] == "job.run") jobs.push_back(entry);
    if (entry["event"] == "portal.run") runs.push_back(entry);
  }
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["actor"], operator_name);
  EXPECT_EQ(jobs[0]["object"], "case1");
  EXPECT_EQ(jobs[0]["packet_ids"], packet_ids);
  EXPECT_EQ(jobs[0]["portals"], core::Json({"fs", "antenati", "ancestry"}));
  EXPECT_EQ(jobs[0]["channel"], "cli");
  ASSERT_EQ(runs.size(), packet_ids.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]["actor"], operator_name);
    EXPECT_EQ(runs[i]["channel"], "job");
    EXPECT_EQ(runs[i]["mode"], "cassette");
    EXPECT_EQ(runs[i]["packet_ids"], core::Json::array({packet_ids[i]}));
    EXPECT_EQ(runs[i]["portal"], result["portal_results"][i]["portal"]);
  }
}

TEST_F(Job, TaskLimitAndPortalListChooseWhatRuns) {
  struct Case {
    std::vector<std::string> args;
    long long planned;
    std::multiset<std::string> run;
  };
  const std::vector<Case> cases = {
      // The first person's fs and antenati tasks only: no Ancestry-class run.
      {{"--max-tasks", "2"}, 2, {"fs", "antenati"}},
      {{"--max-tasks", "0"}, 6, {"fs", "antenati", "antenati", "antenati"}},
      {{"--portals", "htr"}, 3, {}},
      {{"--portals", " ancestry, ,fs "}, 3, {"fs"}},
  };
  for (const auto& c : cases) {
    auto result = run_json(c.args);
    EXPECT_EQ(result["tasks_planned"], c.planned) << c.args[1];
    EXPECT_EQ(portals_run(result), c.run) << c.args[1];
  }
}

TEST_F(Job, FailuresAreReportedWithTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"job", "run", "--project", "nope"}, "error: project not found: nope" + root_note() + "\n"},
      {{"job", "export", "--project", "case1", "--kind", "concierge"}, "error: concierge export requires --passphrase\n"},
      {{"job", "run", "--project", "case1", "--antenati-mode", "live"},
       "error: live mode requires --image-url or task.query.iiif_image_url (or set VESK_ANTENATI_LIVE_STUB=1 for "
       "fixture pull)\n"},
  };
  for (const auto& c : cases) {
    auto r = vesk(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  // The failed live run kept what it did before the adapter refused: the find plan and the task files.
  EXPECT_TRUE(fs::exists(project() / "playbook/find-plan.json"));
  EXPECT_FALSE(fs::is_empty(project() / "playbook/tasks"));
}

TEST_F(Job, ExportsEachDeliverable) {
  auto share = vesk({"job", "export", "--project", "case1"});
  ASSERT_EQ(share.exit_code, 0) << share.err;
  const std::string dist = (project() / "share/dist").string();
  EXPECT_EQ(share.out.substr(0, share.out.find('\n')),
            "job export: {\"kind\": \"share\", \"dist\": \"" + dist + "\", \"mode\": \"family\"}");
  EXPECT_TRUE(fs::is_regular_file(fs::path(dist) / "build.json"));

  auto ai = vesk({"job", "export", "--project", "case1", "--kind", "ai", "--json"});
  ASSERT_EQ(ai.exit_code, 0) << ai.err;
  auto ai_result = core::parse_json(ai.out.substr(ai.out.find("\n{") + 1));
  EXPECT_EQ(ai_result["kind"], "ai");
  EXPECT_TRUE(fs::is_regular_file(ai_result["path"].get<std::string>()));

  auto pack = vesk({"job", "export", "--project", "case1", "--kind", "concierge", "--passphrase", "pack words here",
                    "--json"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  auto pack_result = core::parse_json(pack.out.substr(pack.out.find("\n{") + 1));
  EXPECT_EQ(pack_result["kind"], "concierge");
  EXPECT_TRUE(fs::is_regular_file(pack_result["result"]["bundle_path"].get<std::string>())) << pack.out;
  EXPECT_EQ(pack.out.find("pack words here"), std::string::npos);
}

// The bundle passphrase can stay out of the process list: standard input and the environment work as for
// the concierge commands, and an empty one is refused from every source.
TEST_F(Job, ConciergeExportTakesThePassphraseFromStdinOrTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> input;
    std::vector<std::string> extra;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"stdin", {{"VESK_PASSPHRASE_STDIN", "1"}}, "pack words\n", {}, 0, ""},
      {"environment", {{"VESK_PASSPHRASE", "pack words"}}, std::nullopt, {}, 0, ""},
      {"empty stdin", {{"VESK_PASSPHRASE_STDIN", "1"}}, "\n", {}, 1, "error: passphrase required\n"},
      {"empty environment", {{"VESK_PASSPHRASE", ""}}, std::nullopt, {}, 1, "error: passphrase required\n"},
      {"empty option", {}, std::nullopt, {"--passphrase", ""}, 1, "error: passphrase required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"job", "export", "--project", "case1", "--kind", "concierge", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = vesk(args, c.env, c.input);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) continue;
    auto result = core::parse_json(r.out.substr(r.out.find("\n{") + 1));
    fs::path bundle = result["result"]["bundle_path"].get<std::string>();
    // Sealed under the passphrase that came in: it opens the bundle again.
    auto opened = vesk({"concierge", "import", "--bundle", bundle.string(), "--project",
                        std::string("again-") + (c.env[0].first == "VESK_PASSPHRASE" ? "env" : "stdin")},
                       {{"VESK_PASSPHRASE", "pack words"}});
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    fs::remove(bundle);
  }
}

}  // namespace
