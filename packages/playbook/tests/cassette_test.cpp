#include "playbook_test_support.hpp"

#include "core/errors.hpp"
#include "core/regex.hpp"
#include "truth/truth.hpp"

namespace vesk::playbook::testing {
namespace {

Task task_for(const std::string& portal, core::Json query) {
  Task t;
  t.task_id = "task_x_0123abcd";
  t.portal = portal;
  t.query = std::move(query);
  t.person_refs = {"@I1@"};
  return t;
}

TEST(CassettePacket, ClaimFollowsThePortalAndWhatIsKnown) {
  struct Case {
    const char* label;
    std::string portal;
    core::Json query;
    std::string fact, date, place, kind, note;
  };
  const std::string practice = "cassette practice — open browser URLs in query.open_urls; verify act for ";
  const Case cases[] = {
      {"fs without year", "fs", core::Json::object(), "BIRT", "1920-03-12", "", "ark",
       "cassette stub for task_x_0123abcd"},
      {"fs with year as text", "fs", {{"birth_year", "1890"}}, "BIRT", "1890", "", "ark",
       practice + "? 1890 before Approve"},
      {"antenati with place", "antenati", {{"place", "Bari"}, {"place_hint", "ignored"}, {"birth_year", nullptr}},
       "BIRT", "", "Bari", "iiif", practice + "Bari  before Approve"},
      {"ancestry with place hint", "ancestry", {{"place_hint", "Roma"}, {"birth_year", 1901}}, "RESI", "1901", "Roma",
       "url", practice + "Roma 1901 before Approve"},
      {"htr", "htr", {{"name", "X"}}, "EVEN", "", "", "paper", "cassette stub for task_x_0123abcd"},
      {"other portal", "web", {{"birth_year", "19x0"}}, "BIRT", "", "", "url", "cassette stub for task_x_0123abcd"},
      {"query not an object", "fs", core::Json::array(), "BIRT", "1920-03-12", "", "ark",
       "cassette stub for task_x_0123abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    core::Json p = cassette_packet(task_for(c.portal, c.query), "ep_cass_0123456789", "2026-01-02");
    EXPECT_EQ(p["claim"]["fact"], c.fact);
    EXPECT_EQ(p["claim"]["date"], c.date);
    EXPECT_EQ(p["claim"]["place"], c.place);
    EXPECT_EQ(p["claim"]["note"], c.note);
    EXPECT_EQ(p["source"]["kind"], c.kind);
    EXPECT_EQ(p["merge"], "HUMAN_GATE_REQUIRED");
    EXPECT_EQ(p["status"], "CANDIDATE");
    EXPECT_NO_THROW(truth::validate_evidence_packet(p));
  }
}

TEST(CassettePacket, WholePacketInOrder) {
  Task t = task_for("antenati", {{"place", "Bari"},
                                 {"birth_year", 1890},
                                 {"open_urls", {{{"label", "L"}, {"url", "https://x"}, {"ladder", "stato_civile"}}}}});
  t.budget = {3, 7};
  core::Json p = cassette_packet(t, "ep_cass_0123456789", "2026-01-02");
  core::Json expected = core::Json::parse(R"({
    "packet_id": "ep_cass_0123456789", "portal": "antenati", "person_refs": ["@I1@"],
    "claim": {"fact": "BIRT", "date": "1890", "place": "Bari",
              "note": "cassette practice — open browser URLs in query.open_urls; verify act for Bari 1890 before Approve"},
    "status": "CANDIDATE",
    "source": {"kind": "iiif", "ref": "cassette://antenati/task_x_0123abcd", "retrieved": "2026-01-02", "local_path": ""},
    "added_by": "agent", "merge": "HUMAN_GATE_REQUIRED", "task_id": "task_x_0123abcd",
    "budget": {"max_requests": 3, "max_minutes": 7}, "cassette": true, "synthetic": true,
    "open_urls": [{"label": "L", "url": "https://x", "ladder": "stato_civile"}],
    "doctrine": {"antenati_local_only": true, "no_ancestry_train": false, "no_llm_nas": false, "find_layer": true}
  })");
  EXPECT_EQ(core::dump_json(p), core::dump_json(expected));

  // A task without people is about an unknown person, so its packet still validates.
  t.person_refs.clear();
  EXPECT_EQ(cassette_packet(t, "ep_cass_0123456789", "2026-01-02")["person_refs"],
            core::Json::array({"@UNKNOWN@"}));
}

class Cassettes : public PlaybookVault {};

TEST_F(Cassettes, RunLandsOnePacketPerTaskAndLeavesTheTreeAlone) {
  write(truth_ged(), tree_with(2));
  const std::string tree_before = core::read_file(truth_ged());

  auto results = run_cassettes(at(), std::nullopt);
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(core::read_file(truth_ged()), tree_before);

  // Without a task list the run plans and writes the tasks itself.
  core::Json manifest = core::read_json_file(project / "playbook" / "tasks" / "manifest.json");
  ASSERT_EQ(manifest["task_ids"].size(), 8u);

  static const core::Regex id_form("^ep_cass_[0-9a-f]{10}$");
  fs::path inbox = project / "inbox" / "evidence";
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].task_id, manifest["task_ids"][i]);
    fs::path path(results[i].packet_path);
    EXPECT_EQ(path.parent_path(), inbox);
    core::Json packet = core::read_json_file(path);
    EXPECT_TRUE(id_form.full_match(packet["packet_id"].get<std::string>()));
    EXPECT_EQ(path.filename().string(), packet["packet_id"].get<std::string>() + ".json");
    EXPECT_EQ(packet["merge"], "HUMAN_GATE_REQUIRED");
    EXPECT_EQ(packet["status"], "CANDIDATE");
    EXPECT_EQ(packet["task_id"], results[i].task_id);
    EXPECT_EQ(packet["portal"], results[i].portal);
  }
  EXPECT_EQ(truth::list_evidence_packets(vault::Project::at("p", vault_root())).size(), 8u);

  // A second run adds packets and never overwrites.
  run_cassettes(at(), std::nullopt);
  EXPECT_EQ(snapshot(inbox).size(), 16u);
  EXPECT_EQ(core::read_file(truth_ged()), tree_before);
}

TEST_F(Cassettes, RunStopsAtTheFirstFailureAndKeepsEarlierPackets) {
  std::vector<Task> tasks = plan_tasks(at());
  ASSERT_EQ(tasks.size(), 3u);
  tasks[1].query = {{"place", "Bar\xff"}};  // cannot be stored as JSON text
  EXPECT_THROW(run_cassettes(at(), tasks), core::InvalidValue);
  auto stored = truth::list_evidence_packets(at());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].extra["task_id"], tasks[0].task_id);
  EXPECT_THROW(write_cassette_packet(at("nope"), tasks[0]), core::NotFound);
}

}  // namespace
}  // namespace vesk::playbook::testing
