#include "truth_test_support.hpp"

#include "truth/truth.hpp"

namespace vesk::truth::testing {
namespace {

class Records : public TruthVault {};

// Stored packets as writers and hands leave them: read and written back, a file keeps every byte.
TEST_F(Records, PacketsAreWrittenBackUnchanged) {
  const char* const packets[] = {
      // as a portal writes it, detail after the required members
      R"({"packet_id": "ep_fs_0a1b2c3d4e", "portal": "fs", "person_refs": ["@I1@", "@I2@"],
          "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca", "note": ""},
          "status": "CANDIDATE", "source": {"kind": "ark", "ref": "ark:/61903/1:1:X", "retrieved": "2026-01-02",
          "local_path": ""}, "added_by": "agent", "merge": "HUMAN_GATE_REQUIRED", "task_id": "t1",
          "budget": {"max_requests": 5, "max_minutes": 10}, "cassette": true})",
      // by hand: members in another order, unknown ones between them, values of open type
      R"({"zz_first": [1, {"b": 2}], "merge": "HUMAN_GATE_REQUIRED", "claim": {"place": null, "fact": 7},
          "packet_id": "ep_hand", "mystery": {"nested": "\u00e9"}, "portal": 5, "added_by": null,
          "source": {"ref": 1, "kind": ["x"]}, "person_refs": [3, "@I1@"], "status": {"s": 1}, "last": "z"})",
  };
  for (const char* text : packets) {
    SCOPED_TRACE(text);
    core::Json data = core::parse_json(text);
    const std::string id = data["packet_id"].get<std::string>();
    const fs::path path = project / "inbox/evidence" / (id + ".json");
    write(path, core::dump_json(data));
    const std::string before = core::read_file(path);

    EvidencePacket packet = load_evidence_packet(at(), id);
    EXPECT_EQ(core::dump_json(packet.to_json()), before);
    accept_evidence_packet(at(), packet);
    EXPECT_EQ(core::read_file(path), before);
    ASSERT_EQ(list_evidence_packets(at()).size(), 1u);
    EXPECT_EQ(core::dump_json(list_evidence_packets(at())[0].to_json()), before);
    fs::remove(path);
  }
}

TEST_F(Records, PacketMadeInCodeLeadsWithItsOwnMembers) {
  EvidencePacket packet;
  packet.packet_id = "ep_code";
  packet.portal = "htr";
  packet.person_refs = {"@I1@"};
  packet.claim = {{"fact", "NOTE"}};
  packet.status = "CANDIDATE";
  packet.source = {{"kind", "paper"}, {"ref", "r"}};
  packet.added_by = "agent";
  packet.extra["task_id"] = "t9";
  core::Json json = packet.to_json();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"packet_id", "portal", "person_refs", "claim", "status", "source",
                                            "added_by", "merge", "task_id"}));
  // A change to a read packet that breaks a rule is refused before it lands.
  packet.merge = "AUTO";
  expect_error<core::InvalidValue>([&] { accept_evidence_packet(at(), packet); },
                                   "merge must be HUMAN_GATE_REQUIRED (no auto-merge)");
  EXPECT_FALSE(fs::exists(project / "inbox/evidence/ep_code.json"));
}

const char* const PROPOSALS[] = {
    // as propose writes it
    R"({"proposal_id": "prop_new", "xref": "@I1@", "fact": {"tag": "BIRT", "date": "1908", "place": null},
        "evidence_packet_id": "ep_fs_0a1b2c3d4e", "status": "pending", "approved_by": null})",
    // written by another version: an unknown member first, members out of order, a year as a number
    R"({"schema": 2, "status": "pending", "proposal_id": "prop_odd", "fact": {"place": "Pisa", "tag": "DEAT",
        "date": 1950, "extra": true}, "note": "\u00e8 vero", "xref": "@I1@", "evidence_packet_id": "ep_x"})",
    // values of the wrong type stay as they were
    R"({"proposal_id": "prop_typed", "xref": 12, "fact": "BIRT", "evidence_packet_id": ["a"], "status": "pending",
        "approved_by": 0, "rejected_by": false, "reason": {"r": 1}})",
    // closed, with a reason
    R"({"proposal_id": "prop_done", "xref": "@I1@", "fact": {"tag": "BIRT"}, "evidence_packet_id": "ep_a",
        "status": "rejected", "approved_by": null, "rejected_by": "ann", "reason": "wrong Anna"})",
};

TEST_F(Records, ProposalsAreWrittenBackUnchanged) {
  for (const char* text : PROPOSALS) {
    SCOPED_TRACE(text);
    core::Json data = core::parse_json(text);
    const std::string id = data["proposal_id"].get<std::string>();
    const fs::path path = project / "proposals" / (id + ".json");
    write(path, core::dump_json(data));
    const std::string before = core::read_file(path);

    Proposal proposal = load_proposal(at(), id);
    EXPECT_EQ(core::dump_json(proposal.to_json()), before);
    save_proposal(at(), proposal);
    EXPECT_EQ(core::read_file(path), before);
  }
  EXPECT_EQ(review_proposals(at(), std::nullopt).size(), std::size(PROPOSALS));
}

// Closing a proposal changes the members it sets where they stand and adds the others after the rest, the
// same as an edit of the file itself would.
TEST_F(Records, ClosingKeepsEveryOtherMemberInPlace) {
  for (const char* text : PROPOSALS) {
    core::Json data = core::parse_json(text);
    if (data["status"] != "pending") continue;
    const std::string id = data["proposal_id"].get<std::string>();
    SCOPED_TRACE(id);
    write(project / "proposals" / (id + ".json"), core::dump_json(data));

    core::Json expected = data;
    expected["status"] = "rejected";
    expected["approved_by"] = nullptr;
    expected["rejected_by"] = "bob";
    expected["reason"] = "not her";
    Proposal rejected = reject_proposal(at(), id, "bob", std::string("not her"));
    EXPECT_EQ(core::read_file(project / "proposals" / (id + ".json")), core::dump_json(expected));
    EXPECT_EQ(rejected.to_json(), expected);
  }
}

TEST_F(Records, QuotedValuesComeFromTheFileWhenTheTypeIsWrong) {
  write(project / "proposals/prop_typed.json", core::dump_json(core::parse_json(PROPOSALS[2])));
  Proposal proposal = load_proposal(at(), "prop_typed");
  EXPECT_FALSE(proposal.xref);
  EXPECT_EQ(proposal.member("xref"), 12);
  EXPECT_EQ(proposal.member("missing"), core::Json());
  EXPECT_TRUE(proposal.is_pending());
  EXPECT_EQ(proposal.fact_tag(), "");
  write(project / "proposals/prop_typed.json", R"({"proposal_id": "prop_typed", "status": 3})");
  expect_error<core::InvalidValue>([&] { reject_proposal(at(), "prop_typed", "bob"); },
                                   "proposal prop_typed is not pending (status='3')");
}

}  // namespace
}  // namespace vesk::truth::testing
