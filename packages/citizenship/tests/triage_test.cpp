#include "citizenship_test_support.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

struct RoutingCase {
  const char* name;
  const char* facts;  // JSON object
  std::optional<std::string> override_id;
  const char* pathway;
  const char* source;
  bool admin_halt;
  std::vector<std::string> red_codes;
};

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
      {"1948 before Law 74/2025",
       R"({"maternal_child_born_before_1948": true, "meets_quarro_parent_grandparent_exclusive_italian": false,
           "pre_2025_clear_intent_claim": true})",
       std::nullopt, "JS_JUDICIAL_1948", "red_flag", false, {"MATERNAL_1948", "QUARRO_GENERATIONAL", "SAFE_HARBOR_SOFT"}},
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
      {"exclusive-Italian test failed", R"({"meets_quarro_parent_grandparent_exclusive_italian": false})", std::nullopt,
       "JS_JUDICIAL_QUARRO", "red_flag", false, {"QUARRO_GENERATIONAL"}},
      {"test failed but filed in time",
       R"({"meets_quarro_parent_grandparent_exclusive_italian": false, "filed_before_2025_03_27_rome": true})",
       std::nullopt, "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"filing date must be exactly true",
       R"({"meets_quarro_parent_grandparent_exclusive_italian": false, "filed_before_2025_03_27_rome": "yes"})",
       std::nullopt, "JS_JUDICIAL_QUARRO", "red_flag", false, {"QUARRO_GENERATIONAL"}},
      {"test met", R"({"meets_quarro_parent_grandparent_exclusive_italian": true})", std::nullopt,
       "JS_ADMIN_CONSULATE", "default_admin", false, {}},
      {"bipolidi soft flag routes to minor", R"({"post_1992_bipolar_minor_issue": true})", std::nullopt,
       "JS_JUDICIAL_MINOR", "red_flag", false, {"BIPOLIDI_MINOR_SOFT"}},
      {"safe harbor soft flag routes to Law 74/2025", R"({"pre_2025_clear_intent_claim": true})", std::nullopt,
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
    EXPECT_EQ(codes(r.red_flags), c.red_codes);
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
  EXPECT_EQ(keys, (std::vector<std::string>{"pathway", "source", "admin_halt", "red_flags", "soft_flags", "disclaimer",
                                            "facts"}));
  EXPECT_EQ(r["pathway"], "JS_ADMIN_CONSULATE");
  EXPECT_EQ(r["red_flags"], core::Json::array());
  EXPECT_EQ(r["soft_flags"], core::Json::array());
  EXPECT_EQ(r["disclaimer"],
            "Not legal advice. Pathway IDs are checklist templates \u2014 never 'you are eligible'. Verify Law "
            "74/2025, Circular 43347, and consulate rules against primary sources. Never auto-book Prenot@Mi, "
            "auto-file GDPR Art.15, or claim documents are correct. YouTube / firm channels are not primary law.");
  ASSERT_EQ(r["facts"].size(), 22u);
  for (const auto& [k, v] : r["facts"].items()) EXPECT_TRUE(v.is_null()) << k;
}

TEST(Triage, FactsKeepKnownKeysAsGivenAndDropOthers) {
  core::Json given = core::parse_json(
      R"({"unknown": true, "consular_cap_watch": "maybe", "ancestor_naturalized_before_next_birth": false})");
  core::Json facts = TriageFacts::from_json(given).to_json();
  ASSERT_EQ(facts.size(), 22u);
  EXPECT_FALSE(facts.contains("unknown"));
  EXPECT_EQ(facts.begin().key(), "ancestor_naturalized_before_next_birth");
  EXPECT_EQ(facts["ancestor_naturalized_before_next_birth"], false);
  EXPECT_EQ(facts["consular_cap_watch"], "maybe");
  EXPECT_EQ((--facts.end()).key(), "consular_cap_watch");
  // Anything but an object gives no facts.
  EXPECT_EQ(TriageFacts::from_json(core::Json::array({true})).to_json(), TriageFacts{}.to_json());
}

TEST(Triage, RedFlagJsonNamesTheSuggestedPathway) {
  auto flags = collect_red_flags(TriageFacts::from_json(
      core::parse_json(R"({"maternal_child_born_before_1948": true, "severe_name_mismatch": true})")));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(core::dump_json(flags[0].to_json()),
            "{\n"
            "  \"code\": \"MATERNAL_1948\",\n"
            "  \"title\": \"Pre-1948 maternal transmission\",\n"
            "  \"detail\": \"Consulate admin path usually unavailable; 1948 / equality judicial cases are common. "
            "Verify with counsel.\",\n"
            "  \"suggested_pathway\": \"JS_JUDICIAL_1948\",\n"
            "  \"halt_admin\": true\n"
            "}\n");
  EXPECT_TRUE(flags[1].to_json()["suggested_pathway"].is_null());
  EXPECT_EQ(flags[1].to_json()["halt_admin"], false);
}
