#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

using Evidence = TruthVault;

TEST(EvidenceValidation, EachRuleGivesItsMessage) {
  struct Case {
    const char* what;
    std::function<void(core::Json&)> change;
    std::string message;
  } cases[] = {
      {"not an object", [](core::Json& p) { p = core::Json::array({1}); }, "evidence packet must be a JSON object"},
      {"two keys missing",
       [](core::Json& p) {
         p.erase("merge");
         p.erase("status");
       },
       "evidence packet missing keys: status, merge"},
      {"all keys missing", [](core::Json& p) { p = core::Json::object(); },
       "evidence packet missing keys: packet_id, portal, person_refs, claim, status, source, added_by, merge"},
      {"empty id", [](core::Json& p) { p["packet_id"] = ""; }, "packet_id must be a non-empty string"},
      {"numeric id", [](core::Json& p) { p["packet_id"] = 7; }, "packet_id must be a non-empty string"},
      {"refs empty", [](core::Json& p) { p["person_refs"] = core::Json::array(); },
       "person_refs must be a non-empty list"},
      {"refs text", [](core::Json& p) { p["person_refs"] = "@I1@"; }, "person_refs must be a non-empty list"},
      {"claim list", [](core::Json& p) { p["claim"] = core::Json::array(); }, "claim must be an object"},
      {"claim without fact", [](core::Json& p) { p["claim"].erase("fact"); }, "claim missing key: fact"},
      {"source text", [](core::Json& p) { p["source"] = "ark"; }, "source must be an object"},
      {"source without kind or ref",
       [](core::Json& p) {
         p["source"].erase("kind");
         p["source"].erase("ref");
       },
       "source missing key: kind"},
      {"source without ref", [](core::Json& p) { p["source"].erase("ref"); }, "source missing key: ref"},
      {"auto merge", [](core::Json& p) { p["merge"] = "AUTO"; }, "merge must be HUMAN_GATE_REQUIRED (no auto-merge)"},
      {"merge not text", [](core::Json& p) { p["merge"] = true; }, "merge must be HUMAN_GATE_REQUIRED (no auto-merge)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Json packet = sample_packet();
    c.change(packet);
    expect_error<core::InvalidValue>([&] { truth::validate_evidence_packet(packet); }, c.message);
  }
}

TEST(EvidenceValidation, UncheckedMembersPassThroughUnchanged) {
  core::Json packet = sample_packet();
  packet["status"] = 3;
  packet["person_refs"] = core::Json::array({42});
  packet["claim"]["fact"] = nullptr;
  packet["iiif"] = {{"canvas", "c1"}};
  EXPECT_EQ(truth::validate_evidence_packet(packet), packet);
}

TEST(EvidenceValidation, IdsThatAreNotOneFileNameSegmentAreRefused) {
  for (std::string id : {"../x", "a/b", "a\\b", ".", "..", "/etc/passwd"}) {
    SCOPED_TRACE(id);
    expect_error<core::InvalidValue>([&] { truth::validate_evidence_packet(sample_packet(id)); },
                                     "invalid packet_id (path segments not allowed): '" + id + "'");
  }
  // A NUL would cut the file name short at the system call.
  EXPECT_THROW(truth::validate_evidence_packet(sample_packet(std::string("x\0/y", 4))), core::InvalidValue);
  EXPECT_THROW(truth::validate_evidence_packet(sample_packet(std::string("x\0", 2))), core::InvalidValue);
  // A leading dot would make a hidden file that listing never shows.
  expect_error<core::InvalidValue>([&] { truth::validate_evidence_packet(sample_packet(".ep_1")); },
                                   "invalid packet_id (hidden file names not allowed): '.ep_1'");
  // Dots inside a name are ordinary characters.
  EXPECT_NO_THROW(truth::validate_evidence_packet(sample_packet("ep..x")));
}

TEST_F(Evidence, AcceptStoresThePacketAsReceivedAndReplacesBySameId) {
  core::Json first = sample_packet();
  first["familysearch"] = {{"zeta", 1}, {"alpha", "Lucca \u00e8"}};
  fs::path path = truth::accept_evidence_packet(at(), first);
  EXPECT_EQ(path, project / "inbox/evidence/ep_fs_0a1b2c3d4e.json");
  EXPECT_EQ(core::read_file(path), core::dump_json(first));
  EXPECT_NE(core::read_file(path).find("\"zeta\": 1,\n    \"alpha\": \"Lucca \\u00e8\""), std::string::npos);
  EXPECT_EQ(truth::load_evidence_packet(at(), "ep_fs_0a1b2c3d4e").to_json(), first);

  core::Json second = sample_packet();
  second["claim"]["place"] = "Pisa";
  truth::accept_evidence_packet(at(), second);
  EXPECT_EQ(as_json(truth::list_evidence_packets(at())), std::vector<core::Json>{second});
}

TEST_F(Evidence, RefusedPacketsWriteNothingAnywhere) {
  auto before = snapshot(root);
  core::Json automatic = sample_packet();
  automatic["merge"] = "AUTO";
  EXPECT_THROW(truth::accept_evidence_packet(at(), automatic), core::InvalidValue);
  EXPECT_THROW(truth::accept_evidence_packet(at(), sample_packet("../x")), core::InvalidValue);
  EXPECT_THROW(truth::accept_evidence_packet(at(), sample_packet("../../escaped")), core::InvalidValue);
  expect_error<core::NotFound>([&] { truth::accept_evidence_packet(at("nope"), sample_packet()); },
                               "project not found: nope");
  EXPECT_EQ(snapshot(root), before);
  EXPECT_FALSE(fs::exists(root / "escaped.json"));
  EXPECT_FALSE(fs::exists(project / "inbox/x.json"));
}

TEST_F(Evidence, AcceptFromFileReportsUnreadableJson) {
  write(root / "bad.json", "{\"packet_id\": ");
  try {
    truth::accept_evidence_packet_file(at(), root / "bad.json");
    FAIL();
  } catch (const core::InvalidValue& e) {
    EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
  }
  write(root / "good.json", core::dump_json(sample_packet("ep_cass_1234567890")));
  EXPECT_EQ(truth::accept_evidence_packet_file(at(), root / "good.json"),
            project / "inbox/evidence/ep_cass_1234567890.json");
}

TEST_F(Evidence, ListIsOrderedByFileNameAndSkipsWhatIsNotAPacketFile) {
  fs::remove_all(project / "inbox");
  EXPECT_TRUE(truth::list_evidence_packets(at()).empty());
  for (const char* id : {"ep_c", "ep_a", "ep_b"}) truth::accept_evidence_packet(at(), sample_packet(id));
  write(project / "inbox/evidence/notes.txt", "not a packet");
  write(project / "inbox/evidence/.ep_z.json.tmp-abc", "half written");
  fs::create_directories(project / "inbox/evidence/folder.json");
  std::vector<std::string> ids;
  for (const auto& p : truth::list_evidence_packets(at())) ids.push_back(p.packet_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ep_a", "ep_b", "ep_c"}));

  write(project / "inbox/evidence/ep_d.json", R"({"packet_id": "ep_d"})");
  expect_error<core::InvalidValue>(
      [&] { truth::list_evidence_packets(at()); },
      "evidence packet missing keys: portal, person_refs, claim, status, source, added_by, merge");
}

TEST_F(Evidence, LoadNeverReadsOutsideTheInbox) {
  // A valid packet one level above the inbox must not be reachable by a crafted id.
  write(project / "inbox/x.json", core::dump_json(sample_packet("x")));
  for (std::string id : {"../x", "..", "a/../../x"}) {
    expect_error<core::InvalidValue>([&] { truth::load_evidence_packet(at(), id); },
                                     "invalid packet_id (path segments not allowed): '" + id + "'");
  }
  expect_error<core::NotFound>([&] { truth::load_evidence_packet(at(), "ep_missing"); },
                               "evidence packet not found: ep_missing");
  expect_error<core::NotFound>([&] { truth::load_evidence_packet(at("nope"), "ep_missing"); },
                               "project not found: nope");
}

TEST_F(Evidence, IdenticalPacketIgnoresOnlyWhatChangesOnEveryRun) {
  EXPECT_FALSE(truth::find_identical_packet(at(), sample_packet("ep_new")));  // no inbox yet

  core::Json stored = sample_packet("ep_b_stored");
  stored["source"]["retrieved"] = "2024-01-02";
  stored["budget_spent"] = {{"requests", 1}, {"elapsed_minutes", 0.0012}};
  stored["familysearch"] = {{"person_id", "P1"}, {"synthetic", true}};
  truth::accept_evidence_packet(at(), stored);
  // Files that are no packets stand beside it and must not stop the search.
  write(project / "inbox/evidence/ep_a_broken.json", "{not json");
  write(project / "inbox/evidence/ep_a_list.json", "[1, 2]");

  // The same finding on another day, with another id, another spent budget and members in another order.
  core::Json again = core::Json::object();
  again["familysearch"] = {{"synthetic", true}, {"person_id", "P1"}};
  const core::Json fresh = sample_packet("ep_z_new");
  for (const auto& [key, value] : fresh.items()) again[key] = value;
  again["source"]["retrieved"] = "2025-06-07";
  again["budget_spent"] = {{"requests", 1}, {"elapsed_minutes", 0.5}};
  auto found = truth::find_identical_packet(at(), again);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->packet_id, "ep_b_stored");
  EXPECT_EQ(found->path, project / "inbox/evidence/ep_b_stored.json");

  struct Case {
    const char* what;
    std::function<void(core::Json&)> change;
  } differences[] = {
      {"another date", [](core::Json& p) { p["claim"]["date"] = "1908"; }},
      {"another person", [](core::Json& p) { p["person_refs"] = {"@I2@"}; }},
      {"another source", [](core::Json& p) { p["source"]["ref"] = "ark:/61903/1:1:OTHER"; }},
      {"another detail", [](core::Json& p) { p["familysearch"]["person_id"] = "P2"; }},
      {"a member more", [](core::Json& p) { p["task_id"] = "task_fs_1"; }},
      {"a member less", [](core::Json& p) { p.erase("familysearch"); }},
  };
  for (const auto& d : differences) {
    SCOPED_TRACE(d.what);
    core::Json other = again;
    d.change(other);
    EXPECT_FALSE(truth::find_identical_packet(at(), other));
  }
  expect_error<core::NotFound>([&] { truth::find_identical_packet(at("nope"), again); }, "project not found: nope");
}
