#include "citizenship_test_support.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

struct RoutingCase {
  const char* name;
  std::string facts;  // JSON object
  std::optional<std::string> override_id;
  const char* pathway;
  const char* source;
  bool admin_halt;
  std::vector<std::string> red_codes;  // besides ART_3BIS_UNSET, which the gate column accounts for
  const char* gate = "unset";
};

// Born abroad with another citizenship and no exception: the gate is closed.
const std::string CLOSED_GATE =
    R"("applicant_born_abroad": true, "applicant_holds_other_citizenship": true,
       "exception_a_application_filed": false, "exception_a_bis_appointment_communicated": false,
       "exception_b_court_case_filed": false, "meets_quarro_parent_grandparent_exclusive_italian": false,
       "exception_d_parent_resided_in_italy": false)";

std::vector<std::string> codes(const std::vector<RedFlag>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) out.push_back(f.code);
  return out;
}

}  // namespace

TEST(Triage, RoutingTable) {
  const std::vector<RoutingCase> cases = {
      {"no facts", "{}", std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"minor checked before 1948", R"({"next_gen_minor_at_naturalization": true, "maternal_child_born_before_1948": true})",
       std::nullopt, "JS_JUDICIAL_MINOR", "red_flag", false, {"MINOR_ISSUE", "MATERNAL_1948"}},
      {"1948 before the cut-off claim",
       R"({"maternal_child_born_before_1948": true, "meets_quarro_parent_grandparent_exclusive_italian": false,
           "pre_2025_clear_intent_claim": true})",
       std::nullopt, "JS_JUDICIAL_1948", "red_flag", false, {"MATERNAL_1948", "SAFE_HARBOR_SOFT"}},
      {"marriage wins over a broken chain",
       R"({"marriage_to_italian": true, "ancestor_naturalized_before_next_birth": true})", std::nullopt, "NAT_MARRIAGE",
       "marriage", false, {"CHAIN_BROKEN_NAT_BEFORE_BIRTH"}},
      {"marriage read loosely: any non-empty text", R"({"marriage_to_italian": "no"})", std::nullopt, "NAT_MARRIAGE",
       "marriage", false, {}},
      {"birth registration needs both facts",
       R"({"registering_minor_foreign_birth": "yes", "parent_already_recognized_italian": 1,
           "marriage_to_italian": true})",
       std::nullopt, "BIRTH_REG_ABROAD", "birth_reg", false, {}},
      {"birth registration with one fact only", R"({"registering_minor_foreign_birth": true})", std::nullopt,
       "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"broken chain with the two-year plan",
       R"({"ancestor_naturalized_before_next_birth": true, "italian_parent_gp_residency_plan": true,
           "next_gen_minor_at_naturalization": true})",
       std::nullopt, "NAT_RESIDENCY", "chain_broken_nat_2yr_hint", false,
       {"CHAIN_BROKEN_NAT_BEFORE_BIRTH", "MINOR_ISSUE"}},
      {"broken chain alone", R"({"ancestor_naturalized_before_next_birth": true})", std::nullopt, "NAT_RESIDENCY",
       "chain_broken_fallback", false, {"CHAIN_BROKEN_NAT_BEFORE_BIRTH"}},
      {"broken chain needs exactly true", R"({"ancestor_naturalized_before_next_birth": 1})", std::nullopt,
       "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"1948 alone", R"({"maternal_child_born_before_1948": true})", std::nullopt, "JS_JUDICIAL_1948", "red_flag", false,
       {"MATERNAL_1948"}},
      {"exception c failing alone leaves the gate unset",
       R"({"meets_quarro_parent_grandparent_exclusive_italian": false})", std::nullopt, "JS_ADMIN_CONSULATE",
       "default_admin", false, {}},
      {"c failed but filed in time", R"({"meets_quarro_parent_grandparent_exclusive_italian": false,
                                         "filed_before_2025_03_27_rome": true})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}, "open"},
      {"filing date must be exactly true",
       R"({"meets_quarro_parent_grandparent_exclusive_italian": false, "filed_before_2025_03_27_rome": "yes"})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"c met", R"({"meets_quarro_parent_grandparent_exclusive_italian": true})", std::nullopt, "JS_ADMIN_CONSULATE",
       "default_admin", false, {}, "open"},
      {"closed gate: research only", "{" + CLOSED_GATE + "}", std::nullopt, "NAT_RESIDENCY", "art3bis_closed", false,
       {"ART_3BIS_CLOSED"}, "closed"},
      {"closed gate halts the judicial routes too", "{" + CLOSED_GATE + R"(, "maternal_child_born_before_1948": true,
           "next_gen_minor_at_naturalization": true})",
       std::nullopt, "NAT_RESIDENCY", "art3bis_closed", false, {"ART_3BIS_CLOSED", "MINOR_ISSUE", "MATERNAL_1948"},
       "closed"},
      {"a court case by the cut-off reopens them",
       R"({"applicant_born_abroad": true, "applicant_holds_other_citizenship": true,
           "exception_b_court_case_filed": true, "maternal_child_born_before_1948": true})",
       std::nullopt, "JS_JUDICIAL_1948", "red_flag", false, {"MATERNAL_1948"}, "open"},
      {"an appointment communicated by the cut-off",
       "{" + CLOSED_GATE + R"(, "exception_a_bis_appointment_communicated": true})", std::nullopt, "JS_ADMIN_CONSULATE",
       "default_admin", false, {}, "open"},
      {"parent two years in Italy", "{" + CLOSED_GATE + R"(, "exception_d_parent_resided_in_italy": true})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}, "open"},
      {"born in Italy: the gate does not apply", R"({"applicant_born_abroad": false})", std::nullopt,
       "JS_ADMIN_CONSULATE", "default_admin", false, {}, "not_applicable"},
      {"no other citizenship: the gate does not apply", R"({"applicant_born_abroad": true,
           "applicant_holds_other_citizenship": false})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}, "not_applicable"},
      {"override past a closed gate halts", "{" + CLOSED_GATE + "}", "JS_JUDICIAL_1948", "JS_JUDICIAL_1948", "override",
       true, {"ART_3BIS_CLOSED"}, "closed"},
      {"died before 1861", R"({"italian_ancestor_died_before_1861": true})", std::nullopt, "NAT_RESIDENCY",
       "chain_broken_fallback", false, {"ANCESTOR_DIED_BEFORE_1861"}},
      {"minor who did not live with the parent", R"({"next_gen_minor_at_naturalization": true,
           "child_lived_with_parent_at_loss": false})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"bipolidi soft flag routes to minor", R"({"post_1992_bipolar_minor_issue": true})", std::nullopt,
       "JS_JUDICIAL_MINOR", "red_flag", false, {"BIPOLIDI_MINOR_SOFT"}},
      {"cut-off claim soft flag routes to the judicial template", R"({"pre_2025_clear_intent_claim": true})", std::nullopt,
       "JS_JUDICIAL_QUARRO", "red_flag", false, {"SAFE_HARBOR_SOFT"}},
      {"name mismatch never routes", R"({"severe_name_mismatch": true})", std::nullopt, "JS_ADMIN_CONSULATE",
       "default_admin", false, {"NAME_MISMATCH"}},
      {"comune preference", R"({"prefer_comune_residency": "yes"})", std::nullopt, "JS_ADMIN_COMUNE", "prefer_comune",
       false, {}},
      {"comune preference of zero", R"({"prefer_comune_residency": 0})", std::nullopt, "JS_ADMIN_CONSULATE",
       "default_admin", false, {}},
      {"red flags before the comune preference",
       R"({"prefer_comune_residency": true, "next_gen_minor_at_naturalization": true})", std::nullopt,
       "JS_JUDICIAL_MINOR", "red_flag", false, {"MINOR_ISSUE"}},
      {"a text true is not true", R"({"next_gen_minor_at_naturalization": "true"})", std::nullopt,
       "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"override to an admin pathway halts", R"({"next_gen_minor_at_naturalization": true})", "JS_ADMIN_COMUNE",
       "JS_ADMIN_COMUNE", "override", true, {"MINOR_ISSUE"}},
      {"override to a judicial pathway does not halt", R"({"next_gen_minor_at_naturalization": true})",
       "JS_JUDICIAL_1948", "JS_JUDICIAL_1948", "override", false, {"MINOR_ISSUE"}},
      {"override with a broken chain", R"({"ancestor_naturalized_before_next_birth": true})", "JS_ADMIN_CONSULATE",
       "JS_ADMIN_CONSULATE", "override", true, {"CHAIN_BROKEN_NAT_BEFORE_BIRTH"}},
      {"soft red flags do not halt", R"({"post_1992_bipolar_minor_issue": true})", "JS_ADMIN_CONSULATE",
       "JS_ADMIN_CONSULATE", "override", false, {"BIPOLIDI_MINOR_SOFT"}},
      {"empty override counts as none", R"({"next_gen_minor_at_naturalization": true})", "", "JS_JUDICIAL_MINOR",
       "red_flag", false, {"MINOR_ISSUE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriageResult r = triage_pathway(TriageFacts::from_json(core::parse_json(c.facts)), c.override_id);
    EXPECT_EQ(pathway_name(r.pathway), c.pathway);
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.admin_halt, c.admin_halt);
    EXPECT_EQ(gate_state_name(r.gate.state), c.gate);
    std::vector<std::string> raised = codes(r.red_flags);
    // An unset gate is a red flag of its own, first of all but a closed gate.
    std::vector<std::string> expected = c.red_codes;
    if (std::string(c.gate) == "unset") expected.insert(expected.begin(), "ART_3BIS_UNSET");
    EXPECT_EQ(raised, expected);
    // Unknown is not clear: an unset gate always leaves open questions.
    if (std::string(c.gate) == "unset") {
      EXPECT_FALSE(r.open_questions.empty());
    }
  }
}

TEST(Triage, UnknownOverrideFails) {
  expect_error<core::InvalidValue>([] { triage_pathway({}, std::string("js_admin_consulate")); },
                                   "unknown pathway 'js_admin_consulate'; expected one of: BIRTH_REG_ABROAD, "
                                   "JS_ADMIN_CONSULATE, JS_ADMIN_COMUNE, JS_JUDICIAL_1948, JS_JUDICIAL_MINOR, "
                                   "JS_JUDICIAL_QUARRO, NAT_MARRIAGE, NAT_RESIDENCY");
}

TEST(Triage, ResultJsonWithoutFacts) {
  core::Json r = triage_pathway().to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pathway", "pathway_summary", "source", "admin_halt", "descent_closed",
                                            "gate", "red_flags", "soft_flags", "open_questions", "route", "disclaimer",
                                            "legal_as_of", "facts"}));
  EXPECT_EQ(r["pathway"], "JS_ADMIN_CONSULATE");
  // Never an unqualified consulate suggestion while art. 3-bis is not assessed.
  EXPECT_EQ(r["pathway_summary"], "JS_ADMIN_CONSULATE (art. 3-bis not yet assessed)");
  EXPECT_EQ(r["gate"]["state"], "unset");
  ASSERT_EQ(r["red_flags"].size(), 1u);
  EXPECT_EQ(r["red_flags"][0]["code"], "ART_3BIS_UNSET");
  EXPECT_EQ(r["red_flags"][0]["title"], "Art. 3-bis not yet assessed");
  EXPECT_EQ(r["soft_flags"], core::Json::array());
  EXPECT_GE(r["open_questions"].size(), 7u);
  EXPECT_NE(r["disclaimer"].get<std::string>().find("Research aid, not legal advice"), std::string::npos);
  EXPECT_EQ(r["disclaimer"], triage_disclaimer());
  ASSERT_EQ(r["facts"].size(), TRIAGE_FACT_COUNT);
  for (const auto& [k, v] : r["facts"].items()) EXPECT_TRUE(v.is_null()) << k;
}

TEST(Triage, FactsKeepKnownKeysAsGivenAndDropOthers) {
  core::Json given = core::parse_json(
      R"({"unknown": true, "consular_cap_watch": "maybe", "ancestor_naturalized_before_next_birth": false})");
  core::Json facts = TriageFacts::from_json(given).to_json();
  ASSERT_EQ(facts.size(), TRIAGE_FACT_COUNT);
  EXPECT_FALSE(facts.contains("unknown"));
  EXPECT_EQ(facts.begin().key(), "ancestor_naturalized_before_next_birth");
  EXPECT_EQ(facts["ancestor_naturalized_before_next_birth"], false);
  EXPECT_EQ(facts["consular_cap_watch"], "maybe");
  EXPECT_EQ((--facts.end()).key(), "child_within_declaration_term");
  // Anything but an object gives no facts.
  EXPECT_EQ(TriageFacts::from_json(core::Json::array({true})).to_json(), TriageFacts{}.to_json());
}

TEST(Triage, RedFlagJsonNamesTheSuggestedPathwayAndItsSources) {
  auto flags = collect_red_flags(TriageFacts::from_json(core::parse_json(
      R"({"applicant_born_abroad": false, "maternal_child_born_before_1948": true, "severe_name_mismatch": true})")));
  ASSERT_EQ(flags.size(), 2u);
  core::Json j = flags[0].to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "title", "detail", "suggested_pathway", "halt_admin",
                                            "halts_descent", "confirmed", "sources"}));
  EXPECT_EQ(j["code"], "MATERNAL_1948");
  EXPECT_EQ(j["suggested_pathway"], "JS_JUDICIAL_1948");
  EXPECT_EQ(j["halt_admin"], true);
  ASSERT_EQ(j["sources"].size(), 1u);
  EXPECT_EQ(j["sources"][0]["id"], "COST_30_1983");
  EXPECT_EQ(j["sources"][0]["law"].get<std::string>().rfind("Constitutional Court judgment 30/1983", 0), 0u);
  EXPECT_FALSE(j["sources"][0]["read_at"].get<std::string>().empty());
  EXPECT_EQ(j["confirmed"], true);
  EXPECT_TRUE(flags[1].to_json()["suggested_pathway"].is_null());
  EXPECT_EQ(flags[1].to_json()["halt_admin"], false);
}
