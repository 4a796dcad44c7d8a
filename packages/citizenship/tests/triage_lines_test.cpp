// The triage end to end through the real program, one hand-written tree per case: the art. 3-bis gate first, the
// facts the tree answers under the law's words, every line of the family, and the routes the law distinguishes.
// Places are judged with the package's small comuni list; the commands that depend on today's date run at a fixed
// date under faketime.
#include "citizenship/citizenship.hpp"
#include "citizenship_test_support.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/cli_support.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

using vesk::citizenship::testing::TEST_DATA;

const fs::path TREES = TEST_DATA / "triage";

// The day the legal data file was checked: commands run on it see fresh legal content and fixed ages.
constexpr const char* CHECKED_ON = "2026-12-18 12:00:00";

class TriageLines : public vesk::testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    use_comuni_cache(TEST_DATA / "comuni.json");
  }

  // Run the program with the clock set to `when`.
  core::ProcessResult at(const std::string& when, std::vector<std::string> args) {
    std::vector<std::string> argv = {"faketime", when, VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(std::move(argv));
  }

  std::string ok_at(const std::string& when, std::vector<std::string> args) {
    core::ProcessResult r = at(when, std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  void project_with(const std::string& tree, const std::string& applicant, std::vector<std::string> extra = {}) {
    ok({"project", "new", "p"});
    ok({"truth", "import", (TREES / tree).string(), "--project", "p"});
    std::vector<std::string> args = {"citizenship", "applicant", "--project", "p", applicant};
    args.insert(args.end(), extra.begin(), extra.end());
    ok(args);
  }

  // The checklist's plan with these operator facts (FACT=VALUE each), run on the checking day.
  core::Json plan_with(const std::vector<std::string>& settings) {
    std::vector<std::string> args = {"citizenship", "checklist", "--project", "p", "--json"};
    for (const auto& s : settings) {
      args.push_back("--set");
      args.push_back(s);
    }
    std::string out = ok_at(CHECKED_ON, args);
    return out.empty() ? core::Json() : core::parse_json(out);
  }

  std::string markdown() const { return core::read_file(vault / "p/playbook/CITIZENSHIP.md"); }
};

std::vector<std::string> codes(const core::Json& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) out.push_back(f["code"].get<std::string>());
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

const core::Json& derived(const core::Json& plan, const std::string& name) {
  for (const auto& f : plan["derived_facts"])
    if (f["fact"] == name) return f;
  static const core::Json none;
  ADD_FAILURE() << "no derived fact " << name;
  return none;
}

bool any_text(const core::Json& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const core::Json& t) { return t.get<std::string>().find(part) != std::string::npos; });
}

// Born abroad, holding another citizenship, filing nothing by the cut-off and no parent in Italy.
const std::vector<std::string> NO_FILING = {
    "applicant_holds_other_citizenship=true", "exception_a_application_filed=false",
    "exception_a_bis_appointment_communicated=false", "exception_b_court_case_filed=false",
    "exception_d_parent_resided_in_italy=false"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

struct Case {
  const char* name;
  const char* tree;
  const char* applicant;
  std::vector<std::string> settings;
  const char* gate;      // gate state
  const char* pathway;   // pathway id
  const char* source;    // triage source
  std::vector<std::string> flags_present;
  std::vector<std::string> flags_absent;
  const char* route;     // route id
};

class TriageTable : public TriageLines, public ::testing::WithParamInterface<Case> {};

TEST_P(TriageTable, GateFlagsPathwayAndRoute) {
  const Case& c = GetParam();
  project_with(c.tree, c.applicant);
  core::Json plan = plan_with(c.settings);
  const core::Json& triage = plan["triage"];
  EXPECT_EQ(triage["gate"]["state"], c.gate);
  EXPECT_EQ(triage["pathway"], c.pathway);
  EXPECT_EQ(triage["source"], c.source);
  EXPECT_EQ(triage["route"]["id"], c.route);
  auto raised = codes(triage["red_flags"]);
  for (const auto& f : c.flags_present) EXPECT_TRUE(has(raised, f)) << f;
  for (const auto& f : c.flags_absent) EXPECT_FALSE(has(raised, f)) << f;
  // Every flag cites its sources, and every output naming a pathway carries the disclaimer.
  for (const auto& f : triage["red_flags"]) EXPECT_FALSE(f["sources"].empty()) << f["code"];
  EXPECT_EQ(triage["disclaimer"], vesk::citizenship::triage_disclaimer());
  EXPECT_NE(markdown().find(vesk::citizenship::triage_disclaimer()), std::string::npos);
  // A closed gate leaves no descent pathway, judicial ones included.
  if (std::string(c.gate) == "closed") {
    EXPECT_EQ(triage["descent_closed"], true);
    std::string id = triage["pathway"];
    EXPECT_TRUE(id.rfind("JS_", 0) != 0) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriageTable,
    ::testing::Values(
        Case{"closed_no_exception", "argentina.ged", "@I9@", NO_FILING, "closed", "NAT_RESIDENCY", "art3bis_closed",
             {"ART_3BIS_CLOSED"}, {"ART_3BIS_UNSET"}, "residence_naturalisation"},
        Case{"grandparent_naturalised_after_birth", "grandparent_naturalised_later.ged", "@I3@", NO_FILING, "unset",
             "JS_ADMIN_CONSULATE", "default_admin", {"ART_3BIS_UNSET"}, {"ART_3BIS_CLOSED"}, "descent"},
        Case{"parent_two_years_in_italy", "parent_lived_in_italy.ged", "@I3@",
             {"applicant_holds_other_citizenship=true", "exception_a_application_filed=false",
              "exception_a_bis_appointment_communicated=false", "exception_b_court_case_filed=false"},
             "open", "JS_ADMIN_CONSULATE", "default_admin", {}, {"ART_3BIS_CLOSED", "ART_3BIS_UNSET"}, "descent"},
        Case{"application_filed_before_cutoff", "argentina.ged", "@I9@",
             with(NO_FILING, {"exception_a_application_filed=true"}), "open", "JS_ADMIN_CONSULATE", "default_admin",
             {}, {"ART_3BIS_CLOSED", "ART_3BIS_UNSET"}, "descent"},
        Case{"naturalised_in_1995", "naturalised_1995.ged", "@I2@", with(NO_FILING, {"exception_b_court_case_filed=true"}),
             "open", "JS_ADMIN_CONSULATE", "default_admin", {}, {"CHAIN_BROKEN_NAT_BEFORE_BIRTH"}, "descent"},
        Case{"minor_issue_two_generations_down", "minor_two_generations_down.ged", "@I4@",
             with(NO_FILING, {"exception_b_court_case_filed=true"}), "open", "JS_JUDICIAL_MINOR", "red_flag",
             {"MINOR_ISSUE"}, {"CHAIN_BROKEN_NAT_BEFORE_BIRTH"}, "descent"},
        Case{"maternal_1948_with_exception_b", "../through_a_woman.ged", "@I5@",
             with(NO_FILING, {"exception_b_court_case_filed=true"}), "open", "JS_JUDICIAL_1948", "red_flag",
             {"MATERNAL_1948"}, {"ART_3BIS_CLOSED"}, "descent"},
        Case{"maternal_1948_without_exception", "../through_a_woman.ged", "@I5@",
             with(NO_FILING, {"meets_quarro_parent_grandparent_exclusive_italian=false"}), "closed", "NAT_RESIDENCY",
             "art3bis_closed", {"ART_3BIS_CLOSED", "MATERNAL_1948"}, {}, "residence_naturalisation"},
        Case{"unset_gate", "argentina.ged", "@I9@", {}, "unset", "JS_ADMIN_CONSULATE", "default_admin",
             {"ART_3BIS_UNSET"}, {"ART_3BIS_CLOSED"}, "descent"},
        Case{"died_before_1861", "died_before_1861.ged", "@I2@", with(NO_FILING, {"exception_b_court_case_filed=true"}),
             "open", "NAT_RESIDENCY", "chain_broken_fallback", {"ANCESTOR_DIED_BEFORE_1861"}, {},
             "residence_naturalisation"},
        Case{"child_under_three", "child_of_citizen.ged", "@I2@",
             with(NO_FILING, {"parent_already_recognized_italian=true", "registering_minor_foreign_birth=true"}),
             "unset", "BIRTH_REG_ABROAD", "birth_reg", {"ART_3BIS_UNSET"}, {}, "art4_declaration"},
        Case{"child_over_three", "child_of_citizen.ged", "@I3@",
             with(NO_FILING, {"parent_already_recognized_italian=true", "registering_minor_foreign_birth=true"}),
             "unset", "BIRTH_REG_ABROAD", "birth_reg", {"ART_3BIS_UNSET"}, {}, "art4_declaration_expired"},
        Case{"child_with_exception_c", "child_of_citizen.ged", "@I3@",
             with(NO_FILING, {"parent_already_recognized_italian=true", "registering_minor_foreign_birth=true",
                              "meets_quarro_parent_grandparent_exclusive_italian=true"}),
             "open", "BIRTH_REG_ABROAD", "birth_reg", {}, {"ART_3BIS_UNSET"}, "birth_transcription"}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

TEST_F(TriageLines, TheTreeAnswersTheGateAndTheLinksWithEvidence) {
  // All six parents and grandparents born in Argentina: born abroad, and (c) fails on the tree's word.
  project_with("argentina.ged", "@I9@");
  core::Json plan = plan_with({});
  EXPECT_EQ(derived(plan, "applicant_born_abroad")["value"], true);
  EXPECT_TRUE(any_text(derived(plan, "applicant_born_abroad")["evidence"], "Buenos Aires, Argentina"));
  EXPECT_EQ(derived(plan, "meets_quarro_parent_grandparent_exclusive_italian")["value"], false);
  EXPECT_EQ(plan["triage"]["facts"]["applicant_born_abroad"], true);
  EXPECT_EQ(plan["fact_origin"]["applicant_born_abroad"], "tree");
  // Unknown is not clear: the open questions are listed, and the summary says the gate is not assessed.
  auto r = at(CHECKED_ON, {"citizenship", "checklist", "--project", "p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("pathway=JS_ADMIN_CONSULATE (art. 3-bis not yet assessed) red_flags=1 open_questions="),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(vesk::citizenship::triage_disclaimer()), std::string::npos);
  EXPECT_EQ(r.err.find("red_flags=0"), std::string::npos);
  // `vesk status` names the pathway too, and says the disclaimer with it.
  std::string status = ok_at(CHECKED_ON, {"status", "--project", "p"});
  EXPECT_NE(status.find(vesk::citizenship::triage_disclaimer()), std::string::npos) << status;
  EXPECT_EQ(core::parse_json(ok_at(CHECKED_ON, {"status", "--project", "p", "--json"}))["citizenship"]["disclaimer"],
            vesk::citizenship::triage_disclaimer());
  std::string md = markdown();
  EXPECT_NE(md.find("Art. 3-bis not yet assessed."), std::string::npos);
  EXPECT_NE(md.find("## Open questions"), std::string::npos);
  EXPECT_NE(md.find("holds another citizenship"), std::string::npos);
  // Client-facing: no internal labels or operator instructions.
  for (const char* label : {"K183", "K186", "K187", "Never claim", "UPL", "YouTube", "--pathway", "Quarro",
                            "default_admin", "Prenot@Mi bots"})
    EXPECT_EQ(md.find(label), std::string::npos) << label;

  // (c): a grandfather naturalised after the birth leaves it possible, with the documents that would prove it.
  ok({"project", "new", "q"});
  ok({"truth", "import", (TREES / "grandparent_naturalised_later.ged").string(), "--project", "q"});
  core::Json line = ok_json({"citizenship", "applicant", "--project", "q", "@I3@"});
  const core::Json* c = nullptr;
  for (const auto& f : line["derived_facts"])
    if (f["fact"] == "meets_quarro_parent_grandparent_exclusive_italian") c = &f;
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE((*c)["value"].is_null());
  EXPECT_NE((*c)["hint"].get<std::string>().find("possible"), std::string::npos);
  EXPECT_TRUE(any_text((*c)["evidence"], "12 MAY 2005"));
}

TEST_F(TriageLines, TheLawsDatesDecideTheLinks) {
  // A naturalisation in 1995 did not cost Italian citizenship.
  project_with("naturalised_1995.ged", "@I2@");
  core::Json plan = plan_with({});
  const core::Json& kept = derived(plan, "ancestor_naturalized_before_next_birth");
  EXPECT_EQ(kept["value"], false);
  EXPECT_TRUE(any_text(kept["evidence"], "Italian citizenship kept"));
  // ... but it defeats (c) for the father: not only Italian at the applicant's birth.
  EXPECT_TRUE(any_text(derived(plan, "meets_quarro_parent_grandparent_exclusive_italian")["evidence"],
                       "naturalised before the applicant's birth"));
}

TEST_F(TriageLines, TheMinorIssueAtALowerLinkAndWhetherTheChildLivedWithTheParent) {
  project_with("minor_two_generations_down.ged", "@I4@");
  core::Json plan = plan_with(with(NO_FILING, {"exception_b_court_case_filed=true"}));
  const core::Json& minor = derived(plan, "next_gen_minor_at_naturalization");
  EXPECT_EQ(minor["value"], true);
  EXPECT_TRUE(any_text(minor["evidence"], "Ernesto Sala (@I2@) naturalization: 3 MAR 1940"));
  EXPECT_TRUE(any_text(minor["evidence"], "Hector Sala (@I3@) birth: 9 SEP 1930"));
  bool asked = false;
  for (const auto& q : plan["triage"]["open_questions"]) asked = asked || q["fact"] == "child_lived_with_parent_at_loss";
  EXPECT_TRUE(asked);
  // The child did not live with the naturalising parent: no loss under the minor issue.
  plan = plan_with({"child_lived_with_parent_at_loss=false"});
  EXPECT_FALSE(has(codes(plan["triage"]["red_flags"]), "MINOR_ISSUE"));
  EXPECT_EQ(plan["pathway"]["id"], "JS_ADMIN_CONSULATE");
}

TEST_F(TriageLines, EveryLineListedAndTheOperatorChoosesOne) {
  project_with("two_lines.ged", "@I7@");
  core::Json lines = core::parse_json(ok_at(CHECKED_ON, {"citizenship", "lines", "--project", "p", "--json"}));
  ASSERT_EQ(lines["lines"].size(), 2u);
  EXPECT_EQ(lines["lines"][0]["kind"], "paternal");
  EXPECT_EQ(lines["lines"][0]["italian_ancestor"], "@I1@");
  EXPECT_EQ(lines["lines"][1]["kind"], "maternal");
  EXPECT_EQ(lines["lines"][1]["italian_ancestor"], "@I4@");
  EXPECT_EQ(lines["lines"][0]["generations"], 2);
  // The paternal line asks fewer questions (the grandfather's naturalisation is dated after his son was grown).
  EXPECT_LT(lines["lines"][0]["open_questions"].size(), lines["lines"][1]["open_questions"].size());
  EXPECT_EQ(lines["chosen"], 1);
  EXPECT_EQ(lines["how_chosen"], "default: the line with the fewest open questions");
  EXPECT_TRUE(has(lines["lines"][1]["red_flags"].get<std::vector<std::string>>(), "MATERNAL_1948"));
  EXPECT_EQ(lines["disclaimer"], vesk::citizenship::triage_disclaimer());
  std::string text = ok_at(CHECKED_ON, {"citizenship", "lines", "--project", "p"});
  EXPECT_NE(text.find("Line 1 [in use] \u2014 paternal, 2 generation(s)"), std::string::npos) << text;
  EXPECT_NE(text.find(vesk::citizenship::triage_disclaimer()), std::string::npos);

  core::Json plan = plan_with(with(NO_FILING, {"exception_b_court_case_filed=true"}));
  EXPECT_EQ(plan["line"]["people"].back()["xref"], "@I1@");
  EXPECT_EQ(plan["pathway"]["id"], "JS_ADMIN_CONSULATE");

  // The operator's choice is kept in the project and used by the checklist.
  ok({"citizenship", "applicant", "--project", "p", "@I7@", "--line", "2"});
  plan = plan_with({});
  EXPECT_EQ(plan["line"]["people"].back()["xref"], "@I4@");
  EXPECT_EQ(plan["lines"]["how_chosen"], "chosen by the operator (--line 2)");
  EXPECT_EQ(plan["pathway"]["id"], "JS_JUDICIAL_1948");
  ok({"citizenship", "applicant", "--project", "p", "@I7@", "--via", "@I1@"});
  EXPECT_EQ(plan_with({})["line"]["people"].back()["xref"], "@I1@");
  // A line that does not exist is refused and the earlier choice stays.
  auto bad = vesk({"citizenship", "applicant", "--project", "p", "@I7@", "--line", "3"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("line 3 does not exist"), std::string::npos) << bad.err;
  EXPECT_EQ(core::read_json_file(vault / "p/playbook/applicant.json")["via"], "@I1@");
}

TEST_F(TriageLines, MinorChildrenTheOperatorAddsGetAGateOfTheirOwn) {
  project_with("child_of_citizen.ged", "@I1@", {"--child", "@I2@", "--child", "@I3@"});
  core::Json plan = plan_with({});
  ASSERT_EQ(plan["children"].size(), 2u);
  EXPECT_EQ(plan["children"][0]["xref"], "@I2@");
  // Born in New York: born abroad from the tree; the rest of the gate is still open.
  EXPECT_EQ(plan["children"][0]["gate"]["state"], "unset");
  bool born_abroad = false;
  for (const auto& f : plan["children"][0]["gate"]["facts"])
    if (f["fact"] == "applicant_born_abroad") born_abroad = f["value"] == true;
  EXPECT_TRUE(born_abroad);
  EXPECT_NE(markdown().find("## Children"), std::string::npos);
  auto missing = vesk({"citizenship", "applicant", "--project", "p", "@I1@", "--child", "@I99@"});
  EXPECT_EQ(missing.exit_code, 1);
}

TEST_F(TriageLines, TheOperatorsValueIsShownWhereItOverridesTheTree) {
  project_with("argentina.ged", "@I9@");
  plan_with({"applicant_born_abroad=false"});
  std::string md = markdown();
  EXPECT_NE(md.find("**applicant_born_abroad**: false (stated; the tree gives: true)"), std::string::npos) << md;
  EXPECT_EQ(md.find("overridden by the operator"), std::string::npos);
}

TEST_F(TriageLines, StaleLegalContentIsSaidOnEveryOutput) {
  project_with("argentina.ged", "@I9@");
  // On the checking day: no warning.
  auto fresh = at(CHECKED_ON, {"citizenship", "checklist", "--project", "p", "--json"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_FALSE(core::parse_json(fresh.out)["triage"].contains("stale_warning"));
  EXPECT_EQ(fresh.err.find("may be stale"), std::string::npos);
  // A year later every output says the legal content may be stale.
  const std::string later = "2027-12-20 12:00:00";
  auto stale = at(later, {"citizenship", "checklist", "--project", "p", "--json"});
  ASSERT_EQ(stale.exit_code, 0) << stale.err;
  core::Json plan = core::parse_json(stale.out);
  ASSERT_TRUE(plan["triage"].contains("stale_warning"));
  EXPECT_NE(plan["triage"]["stale_warning"].get<std::string>().find("2026-12-18, 367 days ago"), std::string::npos);
  EXPECT_NE(stale.err.find("may be stale"), std::string::npos);
  EXPECT_NE(markdown().find("may be stale"), std::string::npos);
  EXPECT_NE(ok_at(later, {"citizenship", "lines", "--project", "p"}).find("may be stale"), std::string::npos);
  EXPECT_NE(ok_at(later, {"citizenship", "line", "--project", "p"}).find("may be stale"), std::string::npos);
}

}  // namespace
