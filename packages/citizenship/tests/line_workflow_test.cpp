// The applicant's line through the real program, on the demo case and on two hand-written trees: one whose line is
// broken by a naturalisation before the child's birth, one whose line runs through a woman to children born before
// 1948. Places are judged with a small comuni list, so a bare "Calitri" counts as Italian.
#include "citizenship/citizenship.hpp"
#include "citizenship_test_support.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/cli_support.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::citizenship::triage_disclaimer;

namespace {

using vesk::citizenship::testing::TEST_DATA;

class LineWorkflow : public vesk::testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    cache = use_comuni_cache(TEST_DATA / "comuni.json");
  }

  core::ProcessResult run(std::vector<std::string> args) { return vesk(std::move(args)); }

  // A project holding one of the hand-written trees, its applicant recorded.
  core::Json case_with(const std::string& ged, const std::string& applicant) {
    ok({"project", "new", "p"});
    ok({"truth", "import", (TEST_DATA / ged).string(), "--project", "p"});
    return ok_json({"citizenship", "applicant", "--project", "p", applicant});
  }

  core::Json checklist(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"citizenship", "checklist", "--project", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ok_json(args);
  }

  std::string markdown() const { return core::read_file(vault / "p/playbook/CITIZENSHIP.md"); }

  fs::path cache;
};

const core::Json& fact(const core::Json& report, const std::string& name) {
  for (const auto& f : report["derived_facts"])
    if (f["fact"] == name) return f;
  static const core::Json none;
  ADD_FAILURE() << "no derived fact " << name;
  return none;
}

std::vector<std::string> xrefs(const core::Json& people) {
  std::vector<std::string> out;
  for (const auto& p : people) out.push_back(p["xref"].get<std::string>());
  return out;
}

// Outside the disclaimer and the list of what not to say (which name the claim to forbid it), no output may call
// the applicant eligible.
void expect_no_eligibility_claim(std::string text) {
  for (const std::string& forbidding : {std::string(triage_disclaimer()), std::string("Do **not** say: you are eligible")})
    for (size_t at; (at = text.find(forbidding)) != std::string::npos;) text.erase(at, forbidding.size());
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* claim : {"you are eligible", "is eligible", "are eligible", "you qualify", "qualifies for",
                            "entitled to"})
    EXPECT_EQ(text.find(claim), std::string::npos) << claim;
}

bool contains(const core::Json& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const core::Json& t) { return t.get<std::string>().find(part) != std::string::npos; });
}

const core::Json& document_of(const core::Json& person_documents, const std::string& xref, const std::string& event) {
  for (const auto& p : person_documents)
    if (p["xref"] == xref)
      for (const auto& d : p["documents"])
        if (d["event"] == event) return d;
  static const core::Json none;
  ADD_FAILURE() << "no " << event << " document for " << xref;
  return none;
}

TEST_F(LineWorkflow, ANaturalisationBeforeTheSonsBirthBreaksTheLine) {
  core::Json shown = case_with("naturalised_first.ged", "@I5@");
  EXPECT_EQ(shown["disclaimer"], triage_disclaimer());
  // The ancestor's birth place is a bare comune name: only the comuni list makes it Italian.
  EXPECT_EQ(xrefs(shown["line"]["people"]), (std::vector<std::string>{"@I5@", "@I3@", "@I1@"}));
  EXPECT_EQ(shown["line"]["italian_ancestor_found"], true);
  EXPECT_EQ(ok_json({"citizenship", "line", "--project", "p"}), shown) << "line shows what applicant recorded";

  const core::Json& broken = fact(shown, "ancestor_naturalized_before_next_birth");
  EXPECT_EQ(broken["value"], true);
  EXPECT_TRUE(contains(broken["evidence"], "Giovanni Ferri (@I1@) naturalization: 10 JUN 1910"));
  EXPECT_TRUE(contains(broken["evidence"], "Peter Ferri (@I3@) birth: 2 FEB 1912"));
  // The son was born after the naturalisation: no minor issue at that link.
  EXPECT_EQ(fact(shown, "next_gen_minor_at_naturalization")["value"], false);
  EXPECT_EQ(fact(shown, "maternal_child_born_before_1948")["value"], false);
  EXPECT_EQ(fact(shown, "generations")["value"], 2);

  // The checklist takes the tree's answer and says where it came from.
  core::Json plan = checklist();
  EXPECT_EQ(plan["triage"]["facts"]["ancestor_naturalized_before_next_birth"], true);
  EXPECT_EQ(plan["fact_origin"]["ancestor_naturalized_before_next_birth"], "tree");
  EXPECT_EQ(plan["triage"]["disclaimer"], triage_disclaimer());
  const std::string tree_pathway = plan["pathway"]["id"].get<std::string>();
  const core::Json& nat = document_of(plan["person_documents"], "@I1@", "naturalization");
  EXPECT_EQ(nat["in_tree"], true);
  EXPECT_EQ(nat["cited"], core::Json::array({"Pittsburgh naturalisation index"}));
  EXPECT_EQ(document_of(plan["person_documents"], "@I1@", "birth")["document"],
            "Italian birth act (estratto / copia integrale)");
  EXPECT_EQ(document_of(plan["person_documents"], "@I3@", "naturalization")["in_tree"], false);
  std::string md = markdown();
  EXPECT_NE(md.find(triage_disclaimer()), std::string::npos);
  EXPECT_NE(md.find("Documents by person"), std::string::npos);
  EXPECT_NE(md.find("Calitri, atti di nascita 1880"), std::string::npos);

  // The operator's word wins over the tree's, and is kept for the next run that states nothing.
  plan = checklist({"--set", "ancestor_naturalized_before_next_birth=false"});
  EXPECT_EQ(plan["triage"]["facts"]["ancestor_naturalized_before_next_birth"], false);
  EXPECT_EQ(plan["fact_origin"]["ancestor_naturalized_before_next_birth"], "operator");
  plan = checklist();
  EXPECT_EQ(plan["triage"]["facts"]["ancestor_naturalized_before_next_birth"], false);
  EXPECT_EQ(plan["fact_origin"]["ancestor_naturalized_before_next_birth"], "operator");
  EXPECT_NE(plan["pathway"]["id"], tree_pathway) << "the operator's fact must change the triage";
  // Forgetting it gives the tree its say again.
  plan = checklist({"--set", "ancestor_naturalized_before_next_birth=unset"});
  EXPECT_EQ(plan["fact_origin"]["ancestor_naturalized_before_next_birth"], "tree");
  EXPECT_EQ(plan["pathway"]["id"], tree_pathway);
}

TEST_F(LineWorkflow, ALineThroughAWomanToAChildBornBefore1948) {
  core::Json shown = case_with("through_a_woman.ged", "@I5@");
  EXPECT_EQ(xrefs(shown["line"]["people"]), (std::vector<std::string>{"@I5@", "@I3@", "@I1@"}));
  const core::Json& maternal = fact(shown, "maternal_child_born_before_1948");
  EXPECT_EQ(maternal["value"], true);
  // Both links pass through a mother before 1948; the one nearest the applicant is shown.
  EXPECT_TRUE(contains(maternal["evidence"], "Rose Doyle (@I3@) is a woman passing the line to Anne Green (@I5@)"));
  EXPECT_TRUE(contains(maternal["evidence"], "Anne Green (@I5@) birth: 20 MAR 1946, Boston"));
  // No naturalisation in the tree: the fact stays open with a hint, never a guess.
  const core::Json& nat = fact(shown, "ancestor_naturalized_before_next_birth");
  EXPECT_EQ(nat["value"], nullptr);
  EXPECT_NE(nat["hint"].get<std::string>().find("no naturalisation"), std::string::npos);
  EXPECT_EQ(fact(shown, "parent_or_grandparent_born_in_italy")["value"], true);
  EXPECT_EQ(shown["line"]["people"][2]["missing"], core::Json::array({"naturalization"}));
  EXPECT_EQ(shown["line"]["people"][0]["missing"], core::Json::array());

  core::Json plan = checklist();
  EXPECT_EQ(plan["triage"]["facts"]["maternal_child_born_before_1948"], true);
  EXPECT_EQ(plan["pathway"]["id"], "JS_JUDICIAL_1948");
  EXPECT_EQ(plan["triage"]["disclaimer"], triage_disclaimer());
  EXPECT_EQ(document_of(plan["person_documents"], "@I1@", "naturalization")["document"],
            "naturalisation record, or proof that none exists");
  EXPECT_EQ(document_of(plan["person_documents"], "@I1@", "death")["cited"],
            core::Json::array({"Massachusetts death index"}));
  std::string md = markdown();
  EXPECT_NE(md.find("JS_JUDICIAL_1948"), std::string::npos);
  EXPECT_NE(md.find(triage_disclaimer()), std::string::npos);
  EXPECT_NE(md.find("maternal_child_born_before_1948"), std::string::npos);
  expect_no_eligibility_claim(md);
  expect_no_eligibility_claim(plan.dump());
  expect_no_eligibility_claim(ok({"citizenship", "line", "--project", "p"}));
}

TEST_F(LineWorkflow, TheDemoCaseFromTheApplicantToTheImmigrant) {
  auto demo = run({"wire", "demo", "--auto-approve"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  core::Json shown = ok_json({"citizenship", "applicant", "--project", "rossi-demo", "@I6@"});
  EXPECT_EQ(xrefs(shown["line"]["people"]), (std::vector<std::string>{"@I6@", "@I5@", "@I1@"}));
  EXPECT_EQ(fact(shown, "generations")["value"], 2);
  // Marco Rossi has no naturalisation in the tree: that document is asked for, the fact left open.
  EXPECT_EQ(fact(shown, "ancestor_naturalized_before_next_birth")["value"], nullptr);
  EXPECT_EQ(document_of(shown["person_documents"], "@I1@", "naturalization")["in_tree"], false);
  EXPECT_EQ(document_of(shown["person_documents"], "@I1@", "marriage")["date"], "1928");

  std::string text = ok({"citizenship", "line", "--project", "rossi-demo"});
  EXPECT_NE(text.find("Marco Rossi"), std::string::npos);
  EXPECT_NE(text.find(triage_disclaimer()), std::string::npos);

  auto r = run({"citizenship", "checklist", "--project", "rossi-demo"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string md = core::read_file(vault / "rossi-demo/playbook/CITIZENSHIP.md");
  EXPECT_NE(md.find(triage_disclaimer()), std::string::npos);
  EXPECT_NE(md.find("Marco Rossi"), std::string::npos);
}

TEST_F(LineWorkflow, AnUnknownApplicantOrNoneRecordedFails) {
  ok({"project", "new", "p"});
  ok({"truth", "import", (TEST_DATA / "naturalised_first.ged").string(), "--project", "p"});
  auto none = run({"citizenship", "line", "--project", "p", "--json"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  auto unknown = run({"citizenship", "applicant", "--project", "p", "@I99@", "--json"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_FALSE(fs::exists(vault / "p/playbook/applicant.json"));
}

}  // namespace
