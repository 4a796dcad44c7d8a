#include "fs_test_support.hpp"

#include "core/regex.hpp"
#include "core/time.hpp"

namespace vesk::portal_fs::testing {
namespace {

std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(FsPacket, CassettePacketFromAFullHit) {
  core::Json hit = load_synthetic_hits().front();
  core::Json packet = build_evidence_packet("task_fs_1", {{"place_hint", "Elsewhere"}}, {"@I1@"}, hit, "ep_fs_x");
  EXPECT_EQ(keys_of(packet),
            (std::vector<std::string>{"packet_id", "portal", "person_refs", "claim", "status", "source", "added_by",
                                      "merge", "task_id", "mode", "cassette", "familysearch", "doctrine",
                                      "synthetic"}));
  EXPECT_EQ(packet["synthetic"], true);
  EXPECT_EQ(packet["packet_id"], "ep_fs_x");
  EXPECT_EQ(packet["person_refs"], core::Json({"@I1@"}));
  EXPECT_EQ(packet["claim"]["date"], std::to_string(hit["birth_year"].get<int>()));
  EXPECT_EQ(packet["claim"]["place"], hit["place"]);
  EXPECT_EQ(packet["claim"]["note"],
            "FamilySearch cassette for task_fs_1; synthetic " + hit["collection"].get<std::string>());
  EXPECT_EQ(packet["source"]["ref"], hit["ark"]);
  EXPECT_EQ(packet["source"]["retrieved"], core::local_date_today());
  EXPECT_EQ(packet["cassette"], true);
  EXPECT_EQ(packet["familysearch"],
            core::Json({{"person_id", hit["person_id"]}, {"collection", hit["collection"]},
                        {"record_type", hit["record_type"]}, {"synthetic", true}}));
  EXPECT_EQ(packet["doctrine"], core::Json({{"human_gate_only", true}, {"fs_compat_review_required_for_prod_api", true}}));
}

TEST(FsPacket, EmptyHitFallsBackToQueryAndTask) {
  core::Json packet = build_evidence_packet("t9", {{"place", "Villafinta"}}, {}, core::Json::object(), std::nullopt,
                                            "live_stub");
  EXPECT_TRUE(core::Regex("ep_fs_[0-9a-f]{10}").full_match(packet["packet_id"].get<std::string>()));
  EXPECT_EQ(packet["person_refs"], core::Json({"@UNKNOWN@"}));
  EXPECT_EQ(packet["claim"]["date"], "");
  EXPECT_EQ(packet["claim"]["place"], "Villafinta");
  EXPECT_EQ(packet["claim"]["note"], "FamilySearch live_stub for t9; synthetic record");
  EXPECT_EQ(packet["source"]["ref"], "cassette://fs/t9");
  EXPECT_EQ(packet["cassette"], false);
  EXPECT_TRUE(packet["familysearch"]["person_id"].is_null());
  core::Json zero_year = build_evidence_packet("t9", {}, {}, {{"birth_year", 0}});
  EXPECT_EQ(zero_year["claim"]["date"], "");
}

TEST(FsFixture, MissingOrEmptyHitsAreRefused) {
  fs::path dir = vesk::testing::make_temp_dir("vesk-fs-hits");
  for (const char* text : {R"({})", R"({"hits": []})", R"({"hits": {"a": 1}})", R"([])"}) {
    core::write_file_atomic(dir / "hits.json", text);
    expect_error<core::InvalidValue>([&] { load_synthetic_hits(dir / "hits.json"); },
                                     "synthetic FS hits missing or empty");
  }
  fs::remove_all(dir);
}

using RunTask = FsVault;

TEST_F(RunTask, TaskWithoutBudgetRunsWithDefaultsAndEchoesOutputDir) {
  core::Json result = run_task(fs_task({{"output_dir", "somewhere/else"}, {"person_refs", core::Json::array()}}),
                               at(), "cassette").to_json();
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"mode", "task_id", "packet_id", "packet_path", "portal", "ark",
                                                       "output_dir", "synthetic", "budget"}));
  EXPECT_EQ(result["output_dir"], "somewhere/else");
  EXPECT_EQ(result["budget"]["requests"], 1);
  EXPECT_EQ(result["budget"]["max_requests"], 5);
  EXPECT_EQ(result["budget"]["max_minutes"], 10);
  fs::path packet_path = result["packet_path"].get<std::string>();
  EXPECT_EQ(packet_path, project / "inbox" / "evidence" / (result["packet_id"].get<std::string>() + ".json"));
  EXPECT_FALSE(fs::exists(project / "somewhere"));
  core::Json packet = core::read_json_file(packet_path);
  EXPECT_EQ(packet["person_refs"], core::Json({"@UNKNOWN@"}));
  EXPECT_EQ(result["ark"], packet["source"]["ref"]);
  EXPECT_EQ(core::read_file(packet_path), core::dump_json(packet));
}

TEST_F(RunTask, TaskValuePathAndObjectAgree) {
  playbook::Task task;
  task.task_id = "task_fs_value";
  task.portal = "fs";
  task.query = {{"name", "Giovanni"}};
  task.person_refs = {"@I7@"};
  core::Json from_value = run_task(task, at(), "cassette").to_json();
  core::Json from_path = run_task(task_file(task.to_json()), at(), "cassette").to_json();
  core::Json from_text = run_task(task_file(task.to_json()).string(), at(), "cassette").to_json();
  for (const auto& r : {from_value, from_path, from_text}) {
    core::Json packet = core::read_json_file(r["packet_path"].get<std::string>());
    EXPECT_EQ(packet["task_id"], "task_fs_value");
    EXPECT_EQ(packet["person_refs"], core::Json({"@I7@"}));
    EXPECT_EQ(packet["claim"]["date"], "1885");  // the fixture's Giovanni
  }
  EXPECT_EQ(inbox().size(), 3u);
}

TEST_F(RunTask, BudgetFieldsBecomeWholeNumbers) {
  core::Json truncated = run_task(fs_task({{"budget", {{"max_requests", 2.9}, {"max_minutes", " 7 "}}}}), at(),
                                  "cassette").to_json();
  EXPECT_EQ(truncated["budget"]["max_requests"], 2);
  EXPECT_EQ(truncated["budget"]["max_minutes"], 7);
  expect_error<core::InvalidValue>(
      [&] { run_task(fs_task({{"budget", {{"max_requests", "7.5"}}}}), at(), "cassette"); },
      "invalid task budget: max_requests must be a whole number, got \"7.5\"");
  EXPECT_TRUE(inbox().size() == 1u);
}

TEST_F(RunTask, RefusalsWriteNothing) {
  playbook::Task antenati;
  antenati.task_id = "t";
  antenati.portal = "antenati";
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const fs::path missing = dir / "missing.json";
  const fs::path list = task_file(core::Json::array({1}), "list.json");
  const Case cases[] = {
      {[&] { run_task(fs_task(), at(), "replay"); }, "unsupported mode 'replay'; allowed: ['cassette', 'live']"},
      {[&] { run_task(missing, at(), "cassette"); }, "task file not found: " + missing.string()},
      {[&] { run_task(list, at(), "cassette"); }, "task must be a dict, Task, or path to task.json"},
      {[&] { run_task(fs_task({{"portal", "antenati"}}), at(), "cassette"); },
       "task portal must be fs, got 'antenati'"},
      {[&] { run_task(antenati, at(), "cassette"); }, "task portal must be fs, got 'antenati'"},
      {[&] { run_task(core::Json({{"portal", "fs"}}), at(), "cassette"); },
       "malformed task: missing task_id"},
      {[&] { run_task(fs_task(), at("nope"), "cassette"); }, "project not found: nope"},
      {[&] { run_task(fs_task({{"budget", {{"max_requests", 0}}}}), at(), "live"); },
       "max_requests exceeded (0/0)"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error; expected: " << c.message;
    } catch (const core::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_TRUE(inbox().empty());
}

// Returns a fixed hit, to show that an injected client is the one asked.
class FixedClient : public FamilySearchClient {
 public:
  FSRecordHit search_person(const core::Json& query) override {
    last_query = query;
    return {"P-1", "Fixed", "Fixedtown", 1777, "ark:/fixed", "Fixed coll", "death", "live_stub"};
  }
  core::Json last_query;
};

TEST_F(RunTask, LiveRunsUseTheInjectedClientAndRecordTheReviewPage) {
  ScopedEnv host(ENV_COMPAT_REVIEW_HOST, "dev.example.test");
  FixedClient client;
  core::Json result = run_task(fs_task({{"query", {{"name", "x"}}}}), at(), "live", &client).to_json();
  EXPECT_EQ(client.last_query, core::Json({{"name", "x"}}));
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"mode", "client_mode", "task_id", "packet_id", "packet_path",
                                                       "portal", "ark", "budget", "compat_review_url", "synthetic"}));
  const std::string url = "https://dev.example.test/main/docs/compatibility-review-process";
  EXPECT_EQ(result["mode"], "live");
  EXPECT_EQ(result["client_mode"], "live_stub");
  EXPECT_EQ(result["ark"], "ark:/fixed");
  EXPECT_EQ(result["compat_review_url"], url);
  core::Json packet = core::read_json_file(result["packet_path"].get<std::string>());
  EXPECT_EQ(packet["claim"]["date"], "1777");
  EXPECT_EQ(packet["claim"]["place"], "Fixedtown");
  EXPECT_EQ(packet["familysearch"]["compat_review_url"], url);
  EXPECT_EQ(packet["familysearch"]["record_type"], "death");
  EXPECT_EQ(packet["budget_spent"]["requests"], 1);
  EXPECT_EQ(keys_of(packet).back(), "budget_spent");
}

TEST_F(RunTask, LiveFlagDecidesBetweenStubAndBlocked) {
  struct Case {
    std::optional<std::string> value;
    const char* mode;
  };
  const Case cases[] = {{std::nullopt, "live_stub"}, {"1", "live_blocked"}, {" yes ", "live_blocked"},
                        {"true", "live_blocked"},    {"TRUE", "live_stub"},   {"0", "live_stub"}};
  ScopedEnv host(ENV_COMPAT_REVIEW_HOST, std::nullopt);
  for (const auto& c : cases) {
    ScopedEnv flag(ENV_LIVE, c.value);
    core::Json result = run_task(fs_task(), at(), "live").to_json();
    EXPECT_EQ(result["client_mode"], c.mode) << c.value.value_or("(unset)");
    core::Json packet = core::read_json_file(result["packet_path"].get<std::string>());
    EXPECT_EQ(packet["mode"], c.mode);
    // The stub answers from the synthetic fixture: rehearsal data, whatever the flag.
    EXPECT_EQ(packet["synthetic"], true);
    EXPECT_EQ(result["compat_review_url"],
              std::string("https://") + DEFAULT_COMPAT_REVIEW_HOST + COMPAT_REVIEW_PATH);
  }
}

TEST(LiveStub, DefaultsFillWhatTheHitLacks) {
  ScopedEnv flag(ENV_LIVE, std::nullopt);
  // The fixture's last hit has only a name and a place.
  core::Json hits = load_synthetic_hits();
  const core::Json& bare = hits.back();
  ASSERT_FALSE(bare.contains("ark"));
  LiveStubFamilySearchClient client;
  FSRecordHit hit = client.search_person({{"name", bare["name"]}});
  EXPECT_EQ(hit.name, bare["name"]);
  EXPECT_TRUE(core::Regex("fs_[0-9a-f]{8}").full_match(hit.person_id)) << hit.person_id;
  EXPECT_TRUE(core::Regex("cassette://fs/[0-9a-f]{10}").full_match(hit.ark)) << hit.ark;
  EXPECT_FALSE(hit.birth_year.has_value());
  EXPECT_EQ(hit.collection, "FamilySearch synthetic");
  EXPECT_EQ(hit.record_type, "birth");
  EXPECT_EQ(hit.mode, "live_stub");
  EXPECT_TRUE(hit.to_json()["birth_year"].is_null());
}

}  // namespace
}  // namespace vesk::portal_fs::testing
