#include "portal/portal.hpp"

#include "audit/record.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/tests/support.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

namespace vesk::portal {
namespace {

using vesk::testing::expect_error;


TEST(HitSelection, NameOrFirstPlacePartHitByHitElseFirst) {
  const core::Json hits = core::parse_json(R"([
    {"name": "Anna Neri", "place": "Borgo Alto, Sylvania"},
    {"name": "Maria Rossi", "place": "Castelfinto, Sylvania"},
    {"name": "Luca Rossi", "place": "Villafinta"},
    {"place": "ÉCLUSE"}
  ])");
  struct Case {
    const char* query;
    int expected;
  };
  const Case cases[] = {
      {R"({"name": "  ROSSI "})", 1},                                   // name test, trimmed and case-blind
      {R"({"name": "nobody", "place_hint": "Villafinta, SY"})", 2},     // first comma part of the place
      {R"({"name": "nobody", "place": "castelfinto"})", 1},             // place when there is no place_hint
      {R"({"place_hint": "Villafinta", "place": "Castelfinto"})", 2},   // place_hint wins over place
      {R"({"name": "luca", "place_hint": "Castelfinto"})", 1},          // hit by hit: place passes on hit 1 first
      {R"({"name": "nobody", "place": "écluse"})", 3},                  // lower case in every script
      {R"({"name": "nobody", "place": "nowhere"})", 0},                 // nothing passes: the first hit
      {R"({})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&select_hit(hits, core::parse_json(c.query)), &hits[c.expected]) << c.query;
  }
}

TEST(CandidatePacket, RehearsalModesAreMarkedSyntheticAndLiveAnswersAreNot) {
  struct Case {
    Portal portal;
    const char* mode;
    bool synthetic;
  };
  const Case cases[] = {
      {Portal::fs, "cassette", true},        {Portal::fs, "live_stub", true},
      {Portal::fs, "live_blocked", true},    {Portal::antenati, "cassette", true},
      {Portal::antenati, "live_stub", true}, {Portal::ancestry, "cassette", true},
      {Portal::fs, "mock", true},            {Portal::fs, "live", false},
      {Portal::antenati, "live", false},
  };
  for (const auto& c : cases) {
    Candidate candidate;
    candidate.portal = c.portal;
    candidate.mode = c.mode;
    candidate.fact = "BIRT";
    candidate.source_kind = "url";
    candidate.source_ref = "x";
    candidate.members["task_id"] = "t1";
    core::Json packet = candidate_packet(candidate);
    const std::string name = portal_name(c.portal) + "/" + c.mode;
    EXPECT_EQ(packet.contains("synthetic"), c.synthetic) << name;
    if (c.synthetic) {
      EXPECT_EQ(packet["synthetic"], true) << name;
      // The marker comes after the adapter's own members, so the packet reads as it always has up to there.
      EXPECT_EQ(std::prev(packet.end()).key(), "synthetic") << name;
    }
    EXPECT_TRUE(core::Regex(packet_prefix(c.portal) + "[0-9a-f]{10}").full_match(packet["packet_id"].get<std::string>()))
        << name;
    EXPECT_EQ(packet["portal"], portal_name(c.portal));
    EXPECT_EQ(packet["person_refs"], core::Json({"@UNKNOWN@"}));
    EXPECT_EQ(packet["merge"], truth::HUMAN_GATE_REQUIRED);
    EXPECT_EQ(packet["source"]["retrieved"], core::local_date_today());
  }
}

TEST(CandidatePacket, InvalidPacketsAreRefusedBeforeAnyWrite) {
  Candidate candidate;
  candidate.mode = "cassette";
  candidate.packet_id = "../escape";
  candidate.fact = "BIRT";
  EXPECT_THROW(candidate_packet(candidate), core::InvalidValue);
}

TEST(SyntheticHits, OneLoaderNamesTheFixtureItRefuses) {
  const fs::path dir = vesk::testing::make_temp_dir("vesk-portal-hits");
  core::write_file_atomic(dir / "hits.json", R"({"hits": [{"name": "A"}]})");
  EXPECT_EQ(load_synthetic_hits(dir / "hits.json", "FS"), core::Json::array({{{"name", "A"}}}));
  for (const char* text : {R"({})", R"({"hits": []})", R"({"hits": {"a": 1}})", R"([])"}) {
    core::write_file_atomic(dir / "hits.json", text);
    expect_error<core::InvalidValue>([&] { load_synthetic_hits(dir / "hits.json", "cassette"); },
                                     "synthetic cassette hits missing or empty");
  }
  fs::remove_all(dir);
}

// A project with one planned task, for the steps that follow a run.
class AfterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-portal-run");
    vault::create_project("p", dir.string());
    project = vault::Project::at("p", dir.string());
    fs::create_directories(project.folder() / playbook::TASKS_DIR);
    core::write_json_file(task_file(), {{"task_id", "task_fs_1"}, {"portal", "fs"}});
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  fs::path task_file() const { return project.folder() / playbook::TASKS_DIR / "task_fs_1.json"; }

  // Build, land and record one run of the fs portal in the given mode.
  RunResult run(const std::string& mode, const std::string& channel = "cli") {
    Candidate candidate;
    candidate.mode = mode;
    candidate.fact = "BIRT";
    candidate.source_kind = "ark";
    candidate.source_ref = "ark:/1";
    candidate.members["task_id"] = "task_fs_1";
    const core::Json packet = candidate_packet(candidate);
    RunResult result = run_result(Portal::fs, mode, land_packet(project, packet, truth::OnIdentical::land_copy));
    result.task_id = "task_fs_1";
    record_run(project, result, packet, RunContext(truth::OnIdentical::land_copy, channel));
    return result;
  }

  std::vector<core::Json> log() const { return audit::read_log(project.folder() / vault::AUDIT_LOG); }

  fs::path dir;
  vault::Project project = vault::Project::at("p", std::nullopt);
};

TEST_F(AfterRun, ARehearsalLeavesItsTaskOpenAndSaysSo) {
  const RunResult result = run("cassette");
  core::Json task = core::read_json_file(task_file());
  EXPECT_EQ(task["state"], "open");
  EXPECT_EQ(task["rehearsed"],
            core::Json({{"on", core::local_date_today()}, {"packet", result.packet_id + ".json"}, {"synthetic", true}}));

  // A state the task already has (set by real work) is kept.
  core::Json done = task;
  done["state"] = "done";
  core::write_json_file(task_file(), done);
  run("cassette");
  EXPECT_EQ(core::read_json_file(task_file())["state"], "done");
}

TEST_F(AfterRun, ALiveAnswerLeavesTheTaskFileAlone) {
  const std::string before = core::read_file(task_file());
  run("live");
  EXPECT_EQ(core::read_file(task_file()), before);
}

TEST_F(AfterRun, EveryRunIsAuditedAsPortalRunByTheOperator) {
  const RunResult cassette = run("cassette");
  const RunResult live = run("live", "job");
  std::vector<core::Json> runs;
  for (const auto& entry : log()) {
    if (entry["event"] == "portal.run") runs.push_back(entry);
  }
  ASSERT_EQ(runs.size(), 2u);
  const std::string operator_name = audit::actor_or_os_user(std::nullopt);
  EXPECT_EQ(runs[0]["actor"], operator_name);
  EXPECT_EQ(runs[0]["object"], cassette.packet_id);
  EXPECT_EQ(runs[0]["portal"], "fs");
  EXPECT_EQ(runs[0]["mode"], "cassette");
  EXPECT_EQ(runs[0]["task_id"], "task_fs_1");
  EXPECT_EQ(runs[0]["packet_ids"], core::Json::array({cassette.packet_id}));
  EXPECT_EQ(runs[0]["synthetic"], true);
  EXPECT_EQ(runs[0]["channel"], "cli");
  EXPECT_EQ(runs[1]["actor"], operator_name);
  EXPECT_EQ(runs[1]["packet_ids"], core::Json::array({live.packet_id}));
  EXPECT_EQ(runs[1]["synthetic"], false);
  EXPECT_EQ(runs[1]["channel"], "job");
}

}  // namespace
}  // namespace vesk::portal
