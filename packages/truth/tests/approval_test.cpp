#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

namespace {

const std::string ANNA = "0 @I1@ INDI\n1 NAME Anna /Esempio/\n";

}  // namespace

class Approval : public TruthVault {
 protected:
  void SetUp() override {
    TruthVault::SetUp();
    env_ = std::make_unique<ScopedEnv>(truth::ENV_PREBIND_TOKEN, std::nullopt);
  }

  // Accept a packet for xref with the given claim and propose it under a fixed id.
  std::string propose(const std::string& proposal_id, const core::Json& claim, const std::string& xref = "@I1@") {
    core::Json packet = sample_packet("ep_fs_0a1b2c3d4e", xref);
    packet["claim"] = claim;
    truth::accept_evidence_packet(at(), packet);
    truth::propose_from_packet(at(), "ep_fs_0a1b2c3d4e", proposal_id);
    return proposal_id;
  }
  std::string proposal_file(const std::string& id) const {
    return core::read_file(project / "proposals" / (id + ".json"));
  }
  core::Json approve(const std::string& id, const std::string& channel = "operator",
                     const std::optional<std::string>& token = std::nullopt) {
    return truth::approve_proposal(at(), id, "ann", channel, token).to_json();
  }

  const core::Json BIRTH = {{"fact", "BIRT"}, {"date", "1908-03-04"}, {"place", "Lucca"}};

 private:
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(Approval, MergesTheOneFactAsDocumented) {
  write_tree(ANNA);
  propose("prop_demo_1", BIRTH);
  core::Json approved = approve("prop_demo_1");
  EXPECT_EQ(tree(),
            "0 @I1@ INDI\n"
            "1 NAME Anna /Esempio/\n"
            "1 BIRT\n"
            "2 DATE 4 MAR 1908\n"
            "2 PLAC Lucca\n"
            "2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n"
            "2 TYPE HUMAN_APPROVED\n"
            "2 SOUR @S1@\n"
            "3 PAGE ark:/61903/1:1:TEST\n"
            "0 @S1@ SOUR\n"
            "1 TITL FamilySearch records\n"
            "1 PUBL FamilySearch\n");
  EXPECT_EQ(approved["status"], "approved");
  EXPECT_EQ(approved["approved_by"], "ann");
  EXPECT_EQ(proposal_file("prop_demo_1"), core::dump_json(approved));
  EXPECT_FALSE(approved.contains("rejected_by"));
}

TEST_F(Approval, ADifferentBirthIsAFurtherEventAfterTheTreesOwn) {
  // The pointer to a source the tree lacks keeps its name: the new source record takes the next one.
  write_tree(
      "0 HEAD\n0 @I1@ INDI\n1 BIRT\n2 DATE ABT 1900\n2 SOUR @S1@\n2 NOTE old\n1 BIRT\n2 DATE 1901\n"
      "1 NAME Anna /Esempio/\n0 TRLR\n");
  propose("prop_b", {{"fact", "BIRT"}, {"date", "1908-13-01"}, {"place", ""}});
  approve("prop_b");
  EXPECT_EQ(tree(),
            "0 HEAD\n0 @I1@ INDI\n1 BIRT\n2 DATE ABT 1900\n2 SOUR @S1@\n2 NOTE old\n1 BIRT\n2 DATE 1901\n"
            "1 BIRT\n2 DATE 1908-13-01\n2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n"
            "2 TYPE HUMAN_APPROVED\n2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n1 NAME Anna /Esempio/\n"
            "0 @S2@ SOUR\n1 TITL FamilySearch records\n1 PUBL FamilySearch\n0 TRLR\n");
}

TEST_F(Approval, YearOnlyAndMonthDatesAreConverted) {
  write_tree(ANNA);
  propose("prop_m", {{"fact", "RESI"}, {"date", "1921-06"}});
  approve("prop_m");
  propose("prop_y", {{"fact", "DEAT"}, {"date", 1950}});
  approve("prop_y");
  EXPECT_EQ(tree(), ANNA +
                        "1 RESI\n2 DATE JUN 1921\n2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n"
                        "2 TYPE HUMAN_APPROVED\n2 SOUR @S1@\n3 PAGE ark:/61903/1:1:TEST\n1 DEAT\n2 DATE 1950\n"
                        "2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n2 TYPE HUMAN_APPROVED\n"
                        "2 SOUR @S1@\n3 PAGE ark:/61903/1:1:TEST\n"
                        "0 @S1@ SOUR\n1 TITL FamilySearch records\n1 PUBL FamilySearch\n");
}

TEST_F(Approval, OnlyPendingProposalsAreApplied) {
  write_tree(ANNA);
  propose("prop_a", BIRTH);
  approve("prop_a");
  std::string after_first = tree();
  std::string approved_file = proposal_file("prop_a");
  expect_error<core::InvalidValue>([&] { approve("prop_a"); }, "proposal prop_a is not pending (status='approved')");
  expect_error<core::InvalidValue>([&] { truth::reject_proposal(at(), "prop_a", "human"); },
                                   "proposal prop_a is not pending (status='approved')");

  propose("prop_r", {{"fact", "DEAT"}, {"date", "1990"}});
  truth::reject_proposal(at(), "prop_r", "bob");
  expect_error<core::InvalidValue>([&] { approve("prop_r"); }, "proposal prop_r is not pending (status='rejected')");
  EXPECT_EQ(tree(), after_first);
  EXPECT_EQ(proposal_file("prop_a"), approved_file);
}

TEST_F(Approval, FailuresLeaveTreeAndProposalAsTheyWere) {
  propose("prop_x", BIRTH);
  expect_error<core::NotFound>([&] { approve("prop_x"); }, "truth.ged not found for project p");
  expect_error<core::NotFound>([&] { truth::load_truth_gedcom(at()); }, "truth.ged not found for project p");

  write_tree("0 @F1@ FAM\n1 HUSB @I1@\n" + ANNA);
  propose("prop_fam", BIRTH, "@F1@");
  propose("prop_unknown", BIRTH, "@UNKNOWN@");
  auto crafted = [&](const std::string& id, const core::Json& fact) {
    core::Json p = {{"proposal_id", id},   {"xref", "@I1@"},        {"fact", fact}, {"evidence_packet_id", "ep_x"},
                    {"status", "pending"}, {"approved_by", nullptr}};
    write(project / "proposals" / (id + ".json"), core::dump_json(p));
  };
  crafted("prop_notag", {{"tag", ""}, {"date", "1900"}});
  crafted("prop_tagless", core::Json::object());
  crafted("prop_badtag", {{"tag", "BIRT\n0 @I9@ INDI"}});
  crafted("prop_inject", {{"tag", "BIRT"}, {"place", "Lucca\n0 @I9@ INDI\n1 NAME Eve /Intrusa/"}});
  crafted("prop_objdate", {{"tag", "BIRT"}, {"date", {{"y", 1900}}}});

  auto before = snapshot(root);
  struct Case {
    std::string id;
    std::string channel;
    std::optional<std::string> message;  // absent: only the kind matters (the tree model's own message)
  } cases[] = {
      {"prop_fam", "operator", "INDI not found in truth.ged: @F1@"},
      {"prop_unknown", "operator", "INDI not found in truth.ged: @UNKNOWN@"},
      {"prop_notag", "operator", "proposal fact.tag required"},
      {"prop_tagless", "operator", "proposal fact.tag required"},
      {"prop_badtag", "operator", std::nullopt},
      {"prop_inject", "operator", std::nullopt},
      {"prop_objdate", "operator", "proposal fact.date must be text"},
      {"prop_x", "tool", "truth write denied (deny_class=channel): claim came from tool_result, not operator"},
      {"prop_x", "prebind",
       "truth write denied (deny_class=channel): prebind channel requires a valid "
       "VESK_PREBIND_TOKEN"},
      {"prop_missing", "operator", "proposal not found: prop_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.channel);
    try {
      approve(c.id, c.channel);
      ADD_FAILURE() << "approved";
    } catch (const core::Error& e) {
      if (c.message) {
        EXPECT_EQ(std::string(e.what()), *c.message);
      }
    }
  }
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Approval, PrebindWithTheRightTokenMayApprove) {
  write_tree(ANNA);
  propose("prop_pin", BIRTH);
  ScopedEnv token(truth::ENV_PREBIND_TOKEN, "s3cret");
  EXPECT_THROW(approve("prop_pin", "pin", "guess"), core::PermissionRefused);
  EXPECT_EQ(tree(), ANNA);
  EXPECT_EQ(approve("prop_pin", "pin", "s3cret")["status"], "approved");
  EXPECT_NE(tree().find("2 TYPE HUMAN_APPROVED"), std::string::npos);
}

TEST_F(Approval, ImportReplacesTheTreeOnlyFromAGoodFileOnTheOperatorChannel) {
  write(root / "in.ged", "0 HEAD\r\n\r\n1 NOTE   spaced  \r\n0 @I1@ INDI\r1 NAME Anna /Esempio/\n");
  fs::path path = truth::import_gedcom(at(), root / "in.ged", "operator", std::nullopt);
  EXPECT_EQ(path, project / "gedcom/truth.ged");
  EXPECT_EQ(tree(), "0 HEAD\n1 NOTE   spaced  \n0 @I1@ INDI\n1 NAME Anna /Esempio/\n");
  EXPECT_EQ(truth::load_truth_gedcom(at()).individuals().size(), 1u);

  write(root / "second.ged", "0 @I2@ INDI\n");
  truth::import_gedcom(at(), root / "second.ged", "", std::nullopt);
  EXPECT_EQ(tree(), "0 @I2@ INDI\n");

  ScopedEnv token(truth::ENV_PREBIND_TOKEN, "s3cret");
  write(root / "bad-utf8.ged", "0 HEAD\n1 NOTE caf\xe9\n");
  write(root / "stray.ged", "1 NAME x\n");
  write(root / "indented.ged", "0 HEAD\n  1: SOUR\n");
  fs::create_directories(root / "folder.ged");
  auto before = snapshot(root);
  struct Case {
    fs::path source;
    std::string channel;
    std::optional<std::string> token;
    std::optional<std::string> message;
  } cases[] = {
      {root / "stray.ged", "operator", std::nullopt,
       "GEDCOM line level 1 without parent: NAME at line 1 of " + (root / "stray.ged").string()},
      {root / "indented.ged", "operator", std::nullopt,
       "invalid GEDCOM line: '  1: SOUR' at line 2 of " + (root / "indented.ged").string()},
      {root / "bad-utf8.ged", "operator", std::nullopt, std::nullopt},
      {root / "missing.ged", "operator", std::nullopt, "GEDCOM not found: " + (root / "missing.ged").string()},
      {root / "folder.ged", "operator", std::nullopt, "GEDCOM not found: " + (root / "folder.ged").string()},
      {root / "in.ged", "tool", std::nullopt,
       "truth write denied (deny_class=channel): claim came from tool_result, not operator"},
      {root / "in.ged", "prebind", "s3cret",
       "truth write denied (deny_class=channel): import_truth requires operator channel (not prebind)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " " + c.channel);
    try {
      truth::import_gedcom(at(), c.source, c.channel, c.token);
      ADD_FAILURE() << "imported";
    } catch (const core::Error& e) {
      if (c.message) {
        EXPECT_EQ(std::string(e.what()), *c.message);
      }
    }
  }
  EXPECT_EQ(snapshot(root), before);
  expect_error<core::NotFound>([&] { truth::import_gedcom(at("nope"), root / "in.ged", "operator", std::nullopt); },
                               "project not found: nope");
}

TEST_F(Approval, CorpusTreesSurviveImportAndApproval) {
  fs::path corpus = fs::path(VESK_CORPUS_DIR) / "gedcom";
  for (const char* name : {"basic.ged", "maximal70.ged", "royal92.ged"}) {
    SCOPED_TRACE(name);
    truth::GedcomDocument source = truth::load_gedcom(corpus / name);
    truth::import_gedcom(at(), corpus / name, "operator", std::nullopt);
    EXPECT_EQ(tree(), truth::format_gedcom(source));
  }
  // A file its character set cannot decode fails and keeps the tree already in place.
  std::string kept = tree();
  write(root / "undecodable.ged", "0 HEAD\n1 CHAR ANSI\n1 NOTE \x81\n");
  EXPECT_THROW(truth::import_gedcom(at(), root / "undecodable.ged", "operator", std::nullopt),
               core::InvalidValue);
  EXPECT_EQ(tree(), kept);

  // The tree now holds royal92; the fact lands at the end of its first individual, its source record before the
  // trailer (the file's @S1@ is its submitter, so the source is @S2@), and nowhere else.
  truth::GedcomDocument royal = truth::load_truth_gedcom(at());
  auto people = royal.individuals();
  ASSERT_FALSE(people.empty());
  std::string xref = people.front()->xref;
  std::string expected = tree();
  size_t record = expected.find("0 " + xref + " INDI\n");
  ASSERT_NE(record, std::string::npos);
  size_t next = expected.find("\n0 ", record) + 1;
  expected.insert(next,
                  "1 _MILT\n2 PLAC Lucca\n2 NOTE from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved\n"
                  "2 TYPE HUMAN_APPROVED\n2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n");
  ASSERT_TRUE(expected.ends_with("0 TRLR\n"));
  expected.insert(expected.size() - 7, "0 @S2@ SOUR\n1 TITL FamilySearch records\n1 PUBL FamilySearch\n");
  propose("prop_royal", {{"fact", "_MILT"}, {"place", "Lucca"}}, xref);
  approve("prop_royal");
  EXPECT_EQ(tree(), expected);
}
