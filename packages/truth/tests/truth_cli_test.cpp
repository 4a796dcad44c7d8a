#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

namespace {

const std::string APPROVED_TREE =
    "0 HEAD\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n1 BIRT\n2 DATE 4 MAR 1908\n2 PLAC Lucca\n"
    "2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n2 TYPE HUMAN_APPROVED\n2 SOUR @S1@\n"
    "3 PAGE ark:/61903/1:1:TEST\n0 @S1@ SOUR\n1 TITL FamilySearch records\n1 PUBL FamilySearch\n0 TRLR\n";

}  // namespace

class TruthCli : public TruthVault {
 protected:
  Outcome vesk(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    return run_vesk(root, std::move(args), {.env = std::move(env)});
  }
  // Outcome a command that must succeed and return its standard output.
  std::string ok(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    Outcome r = vesk(args, std::move(env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Import the small tree and stage one pending proposal; return its id.
  std::string stage() {
    write(root / "in.ged", "0 HEAD\r\n\r\n0 @I1@ INDI\r\n1   NAME Anna /Esempio/\r\n0 TRLR\r\n");
    write(root / "packet.json", core::dump_json(sample_packet()));
    ok({"truth", "import", (root / "in.ged").string(), "--project", "p"});
    ok({"truth", "accept", (root / "packet.json").string(), "--project", "p"});
    return core::parse_json(ok({"truth", "propose", "ep_fs_0a1b2c3d4e", "--project", "p"}))["proposal_id"]
        .get<std::string>();
  }
};

TEST_F(TruthCli, TheWholeRoadFromImportToApproval) {
  write(root / "in.ged", "0 HEAD\r\n\r\n0 @I1@ INDI\r\n1   NAME Anna /Esempio/\r\n0 TRLR\r\n");
  EXPECT_EQ(ok({"truth", "import", (root / "in.ged").string(), "--project", "p"}),
            (project / "gedcom/truth.ged").string() + "\n");
  EXPECT_EQ(tree(), "0 HEAD\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n0 TRLR\n");

  core::Json packet = sample_packet();
  packet["path"] = "stale";
  packet["familysearch"] = {{"ark", "ark:/61903/1:1:TEST"}};
  write(root / "packet.json", core::dump_json(packet));
  EXPECT_EQ(ok({"truth", "accept", (root / "packet.json").string(), "--proj", "p"}),
            (project / "inbox/evidence/ep_fs_0a1b2c3d4e.json").string() + "\n");
  EXPECT_EQ(ok({"truth", "packets", "--project", "p", "--json"}), core::dump_json(core::Json::array({packet})));

  core::Json shown = packet;
  shown.erase("path");
  shown["path"] = (project / "inbox/evidence/ep_fs_0a1b2c3d4e.json").string();
  EXPECT_EQ(ok({"truth", "packet", "ep_fs_0a1b2c3d4e", "--project", "p"}), core::dump_json(shown));

  core::Json proposal = core::parse_json(ok({"truth", "propose", "ep_fs_0a1b2c3d4e", "--project", "p"}));
  std::string id = proposal["proposal_id"].get<std::string>();
  EXPECT_EQ(core::dump_json(proposal), core::read_file(project / "proposals" / (id + ".json")));
  EXPECT_EQ(ok({"truth", "review", "--project", "p"}), core::dump_json(core::Json::array({proposal})));

  std::string approved = ok({"truth", "approve", id, "--project", "p", "--approved-by", "ann"});
  EXPECT_EQ(tree(), APPROVED_TREE);
  proposal["status"] = "approved";
  proposal["approved_by"] = "ann";
  EXPECT_EQ(approved, core::dump_json(proposal));
  EXPECT_EQ(ok({"truth", "review", "--project", "p"}), "[]\n");
  EXPECT_EQ(ok({"truth", "review", "--project", "p", "--all"}), core::dump_json(core::Json::array({proposal})));

  Outcome again = vesk({"truth", "reject", id, "--project", "p"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "proposal " + id + " is not pending (status='approved')\n");
  EXPECT_EQ(tree(), APPROVED_TREE);
}

TEST_F(TruthCli, RejectClosesTheProposalAndLeavesTheTree) {
  std::string id = stage();
  std::string before = tree();
  core::Json rejected = core::parse_json(ok({"truth", "reject", id, "--project", "p", "--rejected-by", "bob"}));
  EXPECT_EQ(rejected["status"], "rejected");
  EXPECT_EQ(rejected["rejected_by"], "bob");
  EXPECT_EQ(tree(), before);
  Outcome approve = vesk({"truth", "approve", id, "--project", "p"});
  EXPECT_EQ(approve.status, 1);
  EXPECT_EQ(approve.err, "proposal " + id + " is not pending (status='rejected')\n");
  EXPECT_EQ(tree(), before);
}

TEST_F(TruthCli, PrebindTokenComesFromTheOptionOrTheEnvironment) {
  std::string id = stage();
  std::string before = tree();
  Outcome wrong = vesk({"truth", "approve", id, "--project", "p", "--channel", "prebind", "--prebind-token", "guess"},
                       {{"VESK_PREBIND_TOKEN", "s3cret"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "truth write denied (deny_class=channel): prebind channel requires a valid VESK_PREBIND_TOKEN\n");
  EXPECT_EQ(tree(), before);
  // Without the option the token is the variable itself, so a pre-bound session may approve.
  ok({"truth", "approve", id, "--project", "p", "--channel", "prebind", "--prebind-token", ""},
     {{"VESK_PREBIND_TOKEN", " s3cret "}});
  EXPECT_EQ(tree(), APPROVED_TREE);
}

TEST_F(TruthCli, FailuresPrintTheirMessageAndChangeNothing) {
  std::string id = stage();
  write(root / "stray.ged", "0 HEAD\n2 VERS 5.5\n1 SOUR x\n0TRLR\n");
  write(root / "nohead.ged", "1 NAME x\n");
  write(root / "latin1.ged", "0 HEAD\n1 NOTE caf\xe9\n");
  core::Json automatic = sample_packet("ep_auto");
  automatic["merge"] = "AUTO";
  write(root / "auto.json", core::dump_json(automatic));
  write(root / "escape.json", core::dump_json(sample_packet("../../../escaped")));
  write(project / "inbox/lure.json", core::dump_json(sample_packet("lure")));

  const std::string deny = "truth write denied (deny_class=channel): ";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;  // empty: any non-empty message
  };
  std::vector<Case> cases = {
      {{"truth", "import", (root / "in.ged").string(), "--project", "p", "--channel", "tool"},
       {},
       deny + "claim came from tool_result, not operator\n"},
      {{"truth", "import", (root / "in.ged").string(), "--project", "p", "--channel", "prebind"},
       {{"VESK_PREBIND_TOKEN", "s3cret"}},
       deny + "import_truth requires operator channel (not prebind)\n"},
      {{"truth", "approve", id, "--project", "p", "--channel", "chat"},
       {},
       deny + "claim came from observation, not operator\n"},
      {{"truth", "import", (root / "stray.ged").string(), "--project", "p"},
       {},
       "invalid GEDCOM line: '0TRLR' at line 4 of " + (root / "stray.ged").string() + "\n"},
      {{"truth", "import", (root / "nohead.ged").string(), "--project", "p"},
       {},
       "GEDCOM line level 1 without parent: NAME at line 1 of " + (root / "nohead.ged").string() + "\n"},
      {{"truth", "import", (root / "latin1.ged").string(), "--project", "p"}, {}, ""},
      {{"truth", "import", (root / "none.ged").string(), "--project", "p"},
       {},
       "GEDCOM not found: " + (root / "none.ged").string() + "\n"},
      {{"truth", "import", (root / "in.ged").string(), "--project", "nope"}, {}, "project not found: nope" + root_note() + "\n"},
      {{"truth", "accept", (root / "auto.json").string(), "--project", "p"},
       {},
       "merge must be HUMAN_GATE_REQUIRED (no auto-merge)\n"},
      {{"truth", "accept", (root / "escape.json").string(), "--project", "p"},
       {},
       "invalid packet_id (path segments not allowed): '../../../escaped'\n"},
      {{"truth", "packet", "../lure", "--project", "p"},
       {},
       "invalid packet_id (path segments not allowed): '../lure'\n"},
      {{"truth", "propose", "../lure", "--project", "p"},
       {},
       "invalid packet_id (path segments not allowed): '../lure'\n"},
      {{"truth", "packet", "ep_none", "--project", "p"}, {}, "evidence packet not found: ep_none\n"},
      {{"truth", "reject", "../../p/vault", "--project", "p"}, {}, "invalid proposal_id: '../../p/vault'\n"},
      {{"truth", "approve", "a/b", "--project", "p"}, {}, "invalid proposal_id: 'a/b'\n"},
      {{"truth", "approve", "..", "--project", "p"}, {}, "invalid proposal_id: '..'\n"},
      {{"truth", "reject", "prop_none", "--project", "p"}, {}, "proposal not found: prop_none\n"},
      {{"truth", "review", "--project", "nope"}, {}, "project not found: nope" + root_note() + "\n"},
  };
  auto before = snapshot(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(core::join(c.args, " "));
    Outcome r = vesk(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_NE(r.err, "");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(snapshot(root), before);
  EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.json"));
}

TEST_F(TruthCli, BadFilesInTheInboxOrQueueAreReportedNotFatal) {
  std::string id = stage();
  write(project / "inbox/evidence/ep_broken.json", R"({"packet_id": "ep_broken", "merge": "HUMAN_GATE_REQUIRED"})");
  Outcome packets = vesk({"truth", "packets", "--project", "p"});
  EXPECT_EQ(packets.status, 1);
  EXPECT_EQ(packets.err, "evidence packet missing keys: portal, person_refs, claim, status, source, added_by\n");

  write(project / "proposals/prop_evil.json", R"({"proposal_id": ")" + id + R"(", "status": "pending"})");
  for (std::vector<std::string> args : {std::vector<std::string>{"truth", "review", "--project", "p"},
                                        {"truth", "reject", "prop_evil", "--project", "p"},
                                        {"truth", "approve", "prop_evil", "--project", "p"}}) {
    Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "invalid proposal file: " + (project / "proposals/prop_evil.json").string() + "\n");
  }
  fs::remove(project / "proposals/prop_evil.json");
  write(project / "proposals/prop_garbled.json", "{\"proposal_id\": ");
  Outcome garbled = vesk({"truth", "review", "--project", "p", "--all"});
  EXPECT_EQ(garbled.status, 1);
  EXPECT_NE(garbled.err.find("parse error"), std::string::npos) << garbled.err;
  EXPECT_EQ(core::read_json_file(project / "proposals" / (id + ".json"))["status"], "pending");
}

TEST_F(TruthCli, UnknownPersonProposalWaitsForTheTree) {
  write(root / "in.ged", "0 @I1@ INDI\n");
  ok({"truth", "import", (root / "in.ged").string(), "--project", "p"});
  write(root / "anc.json", core::dump_json(sample_packet("ep_anc_0123456789", "@UNKNOWN@")));
  ok({"truth", "accept", (root / "anc.json").string(), "--project", "p"});
  core::Json proposal = core::parse_json(ok({"truth", "propose", "ep_anc_0123456789", "--project", "p"}));
  EXPECT_EQ(proposal["xref"], "@UNKNOWN@");
  Outcome r = vesk({"truth", "approve", proposal["proposal_id"].get<std::string>(), "--project", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "INDI not found in truth.ged: @UNKNOWN@\n");
  EXPECT_EQ(tree(), "0 @I1@ INDI\n");
}

TEST_F(TruthCli, UsageErrorsExitTwoBeforeAnyHandler) {
  for (std::vector<std::string> args : {std::vector<std::string>{"truth"},
                                        {"truth", "approve", "prop_a"},
                                        {"truth", "review"},
                                        {"truth", "packet", "--project", "p"},
                                        {"truth", "review", "--project", "p", "--channel", "op"}}) {
    SCOPED_TRACE(core::join(args, " "));
    Outcome r = vesk(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}
