#include "ai/ai.hpp"

#include "ai_test_support.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"
#include "core/tests/support.hpp"
#include "strip/tests/outbound_leaks.hpp"
#include "truth/lineage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ai = vesk::ai;
namespace core = vesk::core;
namespace fs = std::filesystem;
namespace intake = vesk::intake;
namespace truth = vesk::truth;
namespace vault = vesk::vault;
using namespace vesk::ai::testing;

namespace {

const std::string SSN = "269-93-5103";

core::Json packet(const std::string& id, const std::string& transcript = "") {
  core::Json p = core::parse_json(R"({"packet_id": "", "portal": "htr", "person_refs": ["@I1@"],
      "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca"}, "status": "CANDIDATE",
      "source": {"kind": "paper", "ref": "transkribus:1"}, "added_by": "agent", "merge": "HUMAN_GATE_REQUIRED"})");
  p["packet_id"] = id;
  if (!transcript.empty()) p["claim"]["transcript"] = transcript;
  return p;
}

// Each test gets a vault with the project "p" in its own folder.
class PackTest : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    root = (dir / "vault").string();
    project = vault::create_project("p", root);
  }

  void import_tree(const std::string& text) {
    core::write_file_atomic(dir / "in.ged", text);
    truth::import_gedcom(vault::Project::at("p", root), dir / "in.ged", "operator", std::nullopt);
  }

  // Run a call that must fail with exactly this message.
  template <typename E>
  void expect_failure(const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no failure; expected " << message;
    } catch (const E& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  std::string root;
  fs::path project;
};

}  // namespace

TEST_F(PackTest, ANewProjectShowsEveryPlaceholder) {
  EXPECT_EQ(ai::build_context_pack(vault::Project::at("p", root)),
            expected_pack(core::local_date_today(), "p", root, project.string(), NO_TREE, NO_PROPOSALS, NO_PACKETS,
                          NO_INTAKE));
}

TEST_F(PackTest, GathersTreeProposalsPacketsAndIntake) {
  import_tree("0 HEAD\n0 @I1@ INDI\n1 NAME Giovanni /Rossi/\n1 BIRT\n2 DATE 4 MAR 1908\n2 PLAC Lucca\n0 TRLR\n");
  truth::accept_evidence_packet(vault::Project::at("p", root), packet("ep_b"));
  truth::accept_evidence_packet(vault::Project::at("p", root), packet("ep_a", "Nato a Lucca"));
  truth::propose_from_packet(vault::Project::at("p", root), "ep_a", "prop_two");
  truth::propose_from_packet(vault::Project::at("p", root), "ep_b", "prop_one");
  truth::propose_from_packet(vault::Project::at("p", root), "ep_b", "prop_three");
  truth::reject_proposal(vault::Project::at("p", root), "prop_three", "human");
  core::write_file_atomic(dir / "letter.pdf", "scan");
  intake::add_file(vesk::vault::Project::at("p", root), dir / "letter.pdf");

  EXPECT_EQ(ai::build_context_pack(vault::Project::at("p", root)),
            expected_pack(core::local_date_today(), "p", root, project.string(),
                          "- `@I1@` Giovanni /Rossi/\n  - BIRT: 4 MAR 1908, Lucca",
                          // Pending only, in file-name order.
                          "- `prop_one` @I1@ **BIRT** \xE2\x80\x94 1908-03-04 \xC2\xB7 Lucca\n"
                          "- `prop_two` @I1@ **BIRT** \xE2\x80\x94 1908-03-04 \xC2\xB7 Lucca",
                          "- `ep_a` portal=htr fact=BIRT refs=[@I1@]\n  - transcript: Nato a Lucca\n"
                          "- `ep_b` portal=htr fact=BIRT refs=[@I1@]",
                          "- totals: {'doc': 1} (1 files)\n- doc: `letter.pdf`"));
}

TEST_F(PackTest, AFullNumberAnywhereInTheProjectNeverLeavesWithOrWithoutARegistryEntry) {
  // The number sits in a name, a forged token in a name, a place, a transcript, a proposal, a file name
  // and the project id itself.
  import_tree("0 @I1@ INDI\n1 NAME Anna /" + SSN + "/\n1 BIRT\n2 PLAC ward 269935103\n1 DEAT Y\n"
              "0 @I2@ INDI\n1 NAME " + token("269 93 5103", "5103") + "\n");
  core::Json p = packet("ep_a", "SSN " + SSN + " noted");
  p["claim"]["place"] = "via " + SSN;
  truth::accept_evidence_packet(vault::Project::at("p", root), p);
  truth::propose_from_packet(vault::Project::at("p", root), "ep_a", "prop_a");
  core::write_file_atomic(dir / ("ssn " + SSN + ".txt"), "x");
  intake::add_file(vesk::vault::Project::at("p", root), dir / ("ssn " + SSN + ".txt"));
  vault::create_project("case-269935103", root);
  intake::add_file(vesk::vault::Project::at("case-269935103", root), dir / ("ssn " + SSN + ".txt"));

  for (const char* id : {"p", "case-269935103"}) {
    std::string pack = ai::build_context_pack(vault::Project::at(id, root));
    for (const char* written : {"269-93-5103", "269935103", "269 93 5103"}) {
      EXPECT_EQ(pack.find(written), std::string::npos) << written;
    }
    EXPECT_EQ(leaked_number(pack, {}), "") << pack;
    EXPECT_NE(pack.find("XXX-XX-5103"), std::string::npos);
  }
  EXPECT_NE(ai::build_context_pack(vault::Project::at("p", root)).find("- `@I2@` " + token("XXX-XX-5103", "5103")),
            std::string::npos);

  std::string secret = vault::add_secret(vault::Project::at("p", root), "@I1@", "ssn", SSN, "pw");
  std::string pack = ai::build_context_pack(vault::Project::at("p", root));
  EXPECT_EQ(leaked_number(pack, {secret}), "") << pack;
  for (const std::string& shown : {"- `@I1@` Anna /" + token(secret, "5103") + "/",
                                   "  - BIRT: ward " + token(secret, "5103"),
                                   "  - transcript: SSN " + token(secret, "5103") + " noted",
                                   "\xC2\xB7 via " + token(secret, "5103"),
                                   "- text: `ssn " + token(secret, "5103") + ".txt`"}) {
    EXPECT_NE(pack.find(shown), std::string::npos) << shown << "\n" << pack;
  }
}

TEST_F(PackTest, ACodiceFiscaleOrAHiddenSeparatorNeverLeavesInThePack) {
  // Codici fiscali (one with a digit replaced by a letter) in a name, a place, a transcript and a file
  // name; a number split by a minus sign and by a zero-width space; a CPF in an IDNO context.
  import_tree("0 @I1@ INDI\n1 NAME Maria /RSSMRA80A01H501U/\n1 BIRT\n2 PLAC Roma, cf RSSMRA80A01H50MM\n1 DEAT Y\n"
              "0 @I2@ INDI\n1 NAME Luca /269\u221293\u22125103/\n1 BIRT\n2 PLAC 269\u200b93\u200b5103\n1 DEAT Y\n");
  core::Json p = packet("ep_cf", "codice fiscale BNCLCU78B12F205Z, IDNO 123.456.789-09");
  truth::accept_evidence_packet(vault::Project::at("p", root), p);
  core::write_file_atomic(dir / "RSSMRA80A01H501U.pdf", "x");
  intake::add_file(vesk::vault::Project::at("p", root), dir / "RSSMRA80A01H501U.pdf");
  const std::string pack = ai::build_context_pack(vault::Project::at("p", root));
  for (const char* written : {"RSSMRA80A01H501U", "RSSMRA80A01H50MM", "BNCLCU78B12F205Z", "269\u221293", "269\u200b93",
                              "123.456.789-09"}) {
    EXPECT_EQ(pack.find(written), std::string::npos) << written << "\n" << pack;
  }
  for (const char* shown : {"Maria /XXXXXXXXXXXX501U/", "cf XXXXXXXXXXXX50MM", "Luca /XXX-XX-5103/",
                            "XXXXXXXXXXXX205Z, IDNO XXX-XX-8909", "`XXXXXXXXXXXX501U.pdf`"}) {
    EXPECT_NE(pack.find(shown), std::string::npos) << shown << "\n" << pack;
  }
}

TEST_F(PackTest, RealTreeIsCappedAtFortyPeople) {
  truth::import_gedcom(vault::Project::at("p", root), fs::path(VESK_CORPUS_DIR) / "gedcom/royal92.ged", "operator",
                       std::nullopt);
  std::string pack = ai::build_context_pack(vault::Project::at("p", root));
  size_t people = pack.find("## People (from truth.ged)\n\n");
  size_t end = pack.find("\n\n## Pending proposals");
  ASSERT_NE(people, std::string::npos);
  std::string section = pack.substr(people, end - people);
  size_t bullets = 0;
  for (auto line : core::split_lines(section)) bullets += line.starts_with("- `@");
  EXPECT_EQ(bullets, 40u);
  EXPECT_TRUE(section.ends_with("\n- \xE2\x80\xA6 (2970 more not listed)")) << section;
}

TEST_F(PackTest, AnUnreadableInputFailsTheWholePackAndWritesNothing) {
  const fs::path earlier = ai::write_context_pack(vault::Project::at("p", root));
  const std::string earlier_text = core::read_file(earlier);
  const fs::path out = dir / "out" / "pack.md";

  struct Case {
    std::string name;
    std::function<void()> damage;
    std::function<void()> repair;
  } cases[] = {
      {"tree not UTF-8",
       [&] { core::write_file_atomic(project / "gedcom/truth.ged", "0 HEAD\n1 CHAR UTF-8\n1 NOTE caf\xE9\n"); },
       [&] { fs::remove(project / "gedcom/truth.ged"); }},
      {"tree not GEDCOM", [&] { core::write_file_atomic(project / "gedcom/truth.ged", "1 NAME x\n"); },
       [&] { fs::remove(project / "gedcom/truth.ged"); }},
      {"packet not JSON", [&] { core::write_file_atomic(project / "inbox/evidence/ep_bad.json", "{"); },
       [&] { fs::remove(project / "inbox/evidence/ep_bad.json"); }},
      {"packet invalid",
       [&] { core::write_file_atomic(project / "inbox/evidence/ep_bad.json", R"({"packet_id": "ep_bad"})"); },
       [&] { fs::remove(project / "inbox/evidence/ep_bad.json"); }},
      {"proposal not JSON", [&] { core::write_file_atomic(project / "proposals/prop_x.json", "[1,"); },
       [&] { fs::remove(project / "proposals/prop_x.json"); }},
      {"manifest not an object", [&] { core::write_file_atomic(project / "intake-manifest.json", "[]"); },
       [&] { fs::remove(project / "intake-manifest.json"); }},
      {"registry not JSON", [&] { core::write_file_atomic(project / "secrets/registry.json", "{\"secrets\": ["); },
       [&] { core::write_json_file(project / "secrets/registry.json", core::Json{{"secrets", core::Json::array()}}); }},
  };
  for (const auto& c : cases) {
    c.damage();
    std::string message;
    try {
      ai::build_context_pack(vault::Project::at("p", root));
    } catch (const core::Error& e) {
      message = e.what();
    }
    EXPECT_NE(message, "") << c.name;
    // Written or not, the same failure: nothing new on disk, the earlier pack untouched.
    for (const auto& dest : {std::optional<fs::path>(), std::optional<fs::path>(out)}) {
      expect_failure<core::Error>([&] { ai::write_context_pack(vault::Project::at("p", root), dest); }, message);
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
    EXPECT_EQ(core::read_file(earlier), earlier_text) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(project / "ai"), fs::directory_iterator()), 1) << c.name;
    c.repair();
  }
  expect_failure<core::NotFound>([&] { ai::build_context_pack(vault::Project::at("nope", root)); }, "project not found: nope");
}

TEST_F(PackTest, FailureMessagesAreTheReadersOwn) {
  core::write_file_atomic(project / "intake-manifest.json", "[]");
  expect_failure<core::InvalidValue>([&] { ai::build_context_pack(vault::Project::at("p", root)); },
                                     "invalid manifest: " + (project / "intake-manifest.json").string());
  fs::remove(project / "intake-manifest.json");
  core::write_file_atomic(project / "gedcom/truth.ged", "1 NAME x\n");
  expect_failure<core::InvalidValue>([&] { ai::build_context_pack(vault::Project::at("p", root)); },
                                     "GEDCOM line level 1 without parent: NAME at line 1 of " +
                                         (project / "gedcom/truth.ged").string());
  fs::remove(project / "gedcom/truth.ged");
  core::write_file_atomic(project / "secrets/registry.json", "{\"secrets\": [");
  std::string reader;
  try {
    core::parse_json("{\"secrets\": [");
  } catch (const core::InvalidValue& e) {
    reader = e.what();
  }
  expect_failure<core::InvalidValue>([&] { ai::build_context_pack(vault::Project::at("p", root)); }, reader);
}

TEST_F(PackTest, WritesToTheDatedDefaultPathOrTheGivenOneReplacingAnEarlierPack) {
  const fs::path expected = project / "ai" / ("context-pack-" + core::local_date_today() + ".md");
  EXPECT_EQ(ai::default_pack_path(project, "2024-01-02"), project / "ai/context-pack-2024-01-02.md");

  EXPECT_EQ(ai::write_context_pack(vault::Project::at("p", root)), expected);
  const std::string first = core::read_file(expected);
  EXPECT_EQ(first, ai::build_context_pack(vault::Project::at("p", root)));

  truth::accept_evidence_packet(vault::Project::at("p", root), packet("ep_a"));
  EXPECT_EQ(ai::write_context_pack(vault::Project::at("p", root)), expected);
  const std::string second = core::read_file(expected);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, ai::build_context_pack(vault::Project::at("p", root)));
  EXPECT_EQ(std::distance(fs::directory_iterator(project / "ai"), fs::directory_iterator()), 1);

  const fs::path out = dir / "deep" / "er" / "pack.md";
  EXPECT_EQ(ai::write_context_pack(vault::Project::at("p", root), out), out);
  EXPECT_EQ(core::read_file(out), second);
}

TEST_F(PackTest, InvalidUtf8InTheVaultPathDoesNotStopThePack) {
  const std::string odd_root = (dir / "v\xff\xc3" / "269935103").string();
  const fs::path odd_project = vault::create_project("p", odd_root);
  std::string pack = ai::build_context_pack(vault::Project::at("p", odd_root));
  EXPECT_EQ(pack, expected_pack(core::local_date_today(), "p", (dir / "v\xff\xc3" / "XXX-XX-5103").string(),
                                (dir / "v\xff\xc3" / "XXX-XX-5103" / "p").string(), NO_TREE, NO_PROPOSALS, NO_PACKETS,
                                NO_INTAKE));
  EXPECT_EQ(ai::write_context_pack(vault::Project::at("p", odd_root)), ai::default_pack_path(odd_project, core::local_date_today()));
}

TEST_F(PackTest, EveryLeakOfTheOutboundTableIsStripped) {
  const auto cases = vesk::strip::testing::outbound_leaks();
  for (size_t i = 0; i < cases.size(); ++i) {
    truth::accept_evidence_packet(vault::Project::at("p", root), packet("ep_" + std::to_string(100 + i), cases[i].raw));
  }
  const std::string pack = ai::build_context_pack(vault::Project::at("p", root));
  for (const auto& c : cases) EXPECT_FALSE(vesk::strip::testing::leaks(pack, c.secret)) << c.name;
}

TEST_F(PackTest, TheCaseChoosesThePeopleAndTheLivingShowOnlyNameAndRelationship) {
  std::string tree = "0 HEAD\n";
  // Forty-five people listed first in the file, none of them on the line.
  for (int i = 10; i < 55; ++i) {
    tree += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Other" + std::to_string(i) + " /X/\n1 BIRT\n2 DATE 1850\n1 DEAT Y\n";
  }
  tree += "0 @I1@ INDI\n1 NAME Lucia /Rossi/\n1 BIRT\n2 DATE 12 MAR 1990\n2 PLAC Boston\n1 FAMC @F1@\n"
          "0 @I2@ INDI\n1 NAME Pietro /Rossi/\n1 SEX M\n1 BIRT\n2 DATE 1880\n2 PLAC Lucca\n1 DEAT Y\n1 FAMS @F1@\n"
          "0 @I3@ INDI\n1 NAME Named /Person/\n1 BIRT\n2 DATE 1870\n1 DEAT Y\n"
          "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 TRLR\n";
  import_tree(tree);
  truth::ApplicantRecord applicant_record;
  applicant_record.xref = "@I1@";
  applicant_record.recorded = "2026-12-18";
  truth::save_applicant(project, applicant_record);
  const std::string pack = ai::build_context_pack(vault::Project::at("p", root), {"@I3@"});
  size_t applicant = pack.find("- `@I1@` Lucia /Rossi/ \u2014 living (applicant)");
  size_t parent = pack.find("- `@I2@` Pietro /Rossi/ (parent)\n  - BIRT: 1880, Lucca");
  size_t named = pack.find("- `@I3@` Named /Person/ (named by the operator)");
  ASSERT_NE(applicant, std::string::npos) << pack;
  ASSERT_NE(parent, std::string::npos) << pack;
  ASSERT_NE(named, std::string::npos) << pack;
  EXPECT_LT(applicant, parent);
  EXPECT_LT(parent, named);
  EXPECT_LT(named, pack.find("@I10@"));
  EXPECT_EQ(pack.find("12 MAR 1990"), std::string::npos);
  EXPECT_EQ(pack.find("Boston"), std::string::npos);
  EXPECT_NE(pack.find("(8 more not listed)"), std::string::npos);
}
