#include "core/regex.hpp"
#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

using Proposals = TruthVault;

namespace {

const std::vector<std::string> CRAFTED_IDS = {"../x", "..", ".", "a/b", "a\\b", "/tmp/x", "sub/../../x"};

}  // namespace

TEST_F(Proposals, ProposeWritesThePendingProposalInItsFixedForm) {
  core::Json packet = sample_packet();
  packet["claim"] = {{"fact", "RESI"}};
  truth::accept_evidence_packet(at(), packet);
  core::Json proposal = truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", "prop_demo_1").to_json();
  const std::string expected =
      "{\n"
      "  \"proposal_id\": \"prop_demo_1\",\n"
      "  \"xref\": \"@I1@\",\n"
      "  \"fact\": {\n"
      "    \"tag\": \"RESI\",\n"
      "    \"date\": null,\n"
      "    \"place\": null\n"
      "  },\n"
      "  \"evidence_packet_id\": \"ep_fs_0a1b2c3d4e\",\n"
      "  \"status\": \"pending\",\n"
      "  \"approved_by\": null\n"
      "}\n";
  EXPECT_EQ(core::read_file(project / "proposals/prop_demo_1.json"), expected);
  EXPECT_EQ(core::dump_json(proposal), expected);
  EXPECT_EQ(truth::load_proposal(at(), "prop_demo_1").to_json(), proposal);
}

TEST_F(Proposals, NewIdsAreDrawnFreshEachTime) {
  truth::accept_evidence_packet(at(), sample_packet());
  auto a = truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", std::nullopt).to_json();
  auto b = truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", std::nullopt).to_json();
  static const core::Regex ID("prop_[0-9a-f]{12}");
  EXPECT_TRUE(ID.full_match(a["proposal_id"].get<std::string>())) << a["proposal_id"];
  EXPECT_NE(a["proposal_id"], b["proposal_id"]);
  EXPECT_EQ(a["fact"], (core::Json{{"tag", "BIRT"}, {"date", "1908-03-04"}, {"place", "Lucca"}}));
  EXPECT_EQ(truth::review_proposals(at(), "pending").size(), 2u);
}

TEST_F(Proposals, UnknownPersonStillMakesAProposal) {
  truth::accept_evidence_packet(at(), sample_packet("ep_anc_0123456789", "@UNKNOWN@"));
  auto proposal = truth::propose_from_packet(at(), "ep_anc_0123456789", std::nullopt).to_json();
  EXPECT_EQ(proposal["xref"], "@UNKNOWN@");
  EXPECT_EQ(proposal["status"], "pending");
}

TEST_F(Proposals, RefusalsWriteNoProposal) {
  struct Case {
    const char* what;
    core::Json packet;
    std::optional<std::string> id;
    std::string message;
  };
  auto with = [](const std::function<void(core::Json&)>& change) {
    core::Json p = sample_packet();
    change(p);
    return p;
  };
  std::vector<Case> cases = {
      {"xref without signs", sample_packet("ep_fs_0a1b2c3d4e", "I1"), std::nullopt, "invalid person xref: 'I1'"},
      {"xref empty between signs", sample_packet("ep_fs_0a1b2c3d4e", "@@"), std::nullopt, "invalid person xref: '@@'"},
      {"xref a number", with([](core::Json& p) { p["person_refs"] = core::Json::array({12}); }), std::nullopt,
       "invalid person xref: '12'"},
      {"fact empty", with([](core::Json& p) { p["claim"]["fact"] = ""; }), std::nullopt,
       "claim.fact must be a non-empty string"},
      {"fact a list", with([](core::Json& p) { p["claim"]["fact"] = core::Json::array({"BIRT"}); }), std::nullopt,
       "claim.fact must be a non-empty string"},
      {"dash in id", sample_packet(), "prop-1", "invalid proposal_id: 'prop-1'"},
      {"no prefix", sample_packet(), "demo", "invalid proposal_id: 'demo'"},
      {"prefix only", sample_packet(), "prop_", "invalid proposal_id: 'prop_'"},
      {"path in id", sample_packet(), "prop_../../x", "invalid proposal_id: 'prop_../../x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    truth::accept_evidence_packet(at(), c.packet);
    expect_error<core::InvalidValue>([&] { truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", c.id); },
                                     c.message);
    EXPECT_TRUE(fs::is_empty(project / "proposals"));
  }
  expect_error<core::NotFound>([&] { truth::propose_from_packet(at(), "ep_none", std::nullopt); },
                               "evidence packet not found: ep_none");
  expect_error<core::InvalidValue>([&] { truth::propose_from_packet(at(), "../p/vault", std::nullopt); },
                                   "invalid packet_id (path segments not allowed): '../p/vault'");
}

TEST_F(Proposals, AnExistingProposalIsNeverOverwritten) {
  truth::accept_evidence_packet(at(), sample_packet());
  truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", "prop_demo_1");
  truth::reject_proposal(at(), "prop_demo_1", "ann");
  std::string before = core::read_file(project / "proposals/prop_demo_1.json");
  expect_error<core::AlreadyExists>([&] { truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", "prop_demo_1"); },
                                    "proposal already exists: prop_demo_1");
  EXPECT_EQ(core::read_file(project / "proposals/prop_demo_1.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(project / "proposals"), fs::directory_iterator()), 1);
}

TEST_F(Proposals, RejectOnlyFromPendingAndReviewFilters) {
  truth::accept_evidence_packet(at(), sample_packet());
  for (const char* id : {"prop_c", "prop_a", "prop_b"}) truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", id);

  core::Json rejected = truth::reject_proposal(at(), "prop_b", "ann").to_json();
  EXPECT_EQ(
      core::read_file(project / "proposals/prop_b.json"),
      "{\n  \"proposal_id\": \"prop_b\",\n  \"xref\": \"@I1@\",\n  \"fact\": {\n    \"tag\": \"BIRT\",\n"
      "    \"date\": \"1908-03-04\",\n    \"place\": \"Lucca\"\n  },\n  \"evidence_packet_id\": "
      "\"ep_fs_0a1b2c3d4e\",\n  \"status\": \"rejected\",\n  \"approved_by\": null,\n  \"rejected_by\": \"ann\"\n}\n");
  EXPECT_EQ(core::dump_json(rejected), core::read_file(project / "proposals/prop_b.json"));
  expect_error<core::InvalidValue>([&] { truth::reject_proposal(at(), "prop_b", "human"); },
                                   "proposal prop_b is not pending (status='rejected')");

  auto ids = [](const std::vector<truth::Proposal>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.proposal_id);
    return out;
  };
  EXPECT_EQ(ids(truth::review_proposals(at(), "pending")), (std::vector<std::string>{"prop_a", "prop_c"}));
  EXPECT_EQ(ids(truth::review_proposals(at(), std::nullopt)),
            (std::vector<std::string>{"prop_a", "prop_b", "prop_c"}));
  EXPECT_EQ(ids(truth::review_proposals(at(), "rejected")), (std::vector<std::string>{"prop_b"}));

  fs::remove_all(project / "proposals");
  EXPECT_TRUE(truth::review_proposals(at(), std::nullopt).empty());
  expect_error<core::NotFound>([&] { truth::reject_proposal(at(), "prop_a", "human"); },
                               "proposal not found: prop_a");
}

TEST_F(Proposals, TypedIdsNeverReachOutsideTheProposalsFolder) {
  // A pending proposal-shaped file just outside proposals/ that a crafted id would otherwise hit.
  core::Json lure = {{"proposal_id", "x"}, {"status", "pending"}};
  write(project / "x.json", core::dump_json(lure));
  write(root / "x.json", core::dump_json(lure));
  auto before = snapshot(root);
  for (const auto& id : CRAFTED_IDS) {
    SCOPED_TRACE(id);
    const std::string message = "invalid proposal_id: '" + id + "'";
    expect_error<core::InvalidValue>([&] { truth::load_proposal(at(), id); }, message);
    expect_error<core::InvalidValue>([&] { truth::reject_proposal(at(), id, "human"); }, message);
    expect_error<core::InvalidValue>([&] { truth::approve_proposal(at(), id, "human", "operator", {}); }, message);
    core::Json crafted = lure;
    crafted["proposal_id"] = id;
    expect_error<core::InvalidValue>([&] { truth::save_proposal(at(), truth::Proposal::from_json(crafted)); }, message);
  }
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Proposals, AFileMustBeAnObjectNamedByItsOwnId) {
  truth::accept_evidence_packet(at(), sample_packet());
  truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", "prop_victim");
  std::string victim = core::read_file(project / "proposals/prop_victim.json");
  fs::path path = project / "proposals/prop_evil.json";

  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"id names another file", R"({"proposal_id": "prop_victim", "xref": "@I1@", "status": "pending"})"},
      {"id escapes the folder", R"({"proposal_id": "../../vault", "status": "pending"})"},
      {"no id", R"({"status": "pending"})"},
      {"id not text", R"({"proposal_id": 5, "status": "pending"})"},
      {"a list", R"([{"proposal_id": "prop_evil"}])"},
  };
  const std::string message = "invalid proposal file: " + path.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(path, c.content);
    expect_error<core::InvalidValue>([&] { truth::load_proposal(at(), "prop_evil"); }, message);
    expect_error<core::InvalidValue>([&] { truth::reject_proposal(at(), "prop_evil", "human"); }, message);
    expect_error<core::InvalidValue>([&] { truth::review_proposals(at(), std::nullopt); }, message);
    EXPECT_EQ(core::read_file(path), c.content);
  }
  EXPECT_EQ(core::read_file(project / "proposals/prop_victim.json"), victim);
  EXPECT_EQ(core::read_json_file(project / "vault.json")["project_id"], "p");

  write(path, "{not json");
  EXPECT_THROW(truth::review_proposals(at(), "pending"), core::InvalidValue);
  EXPECT_THROW(truth::load_proposal(at(), "prop_evil"), core::InvalidValue);
}
