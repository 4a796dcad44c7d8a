#include "citizenship_test_support.hpp"

#include "citizenship/legal.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

TriageFacts facts(const char* json) { return TriageFacts::from_json(core::parse_json(json)); }

std::vector<std::string> codes(const std::vector<SoftFlag>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) out.emplace_back(soft_flag_name(f.code));
  return out;
}

}  // namespace

TEST(SoftFlags, NoFactsRaiseNothing) {
  EXPECT_TRUE(collect_soft_flags({}).empty());
  EXPECT_TRUE(evidence_doc_ids_for_facts({}).empty());
  EXPECT_EQ(soft_flags_as_dicts({}), core::Json::array());
}

TEST(SoftFlags, AllRulesFireInRuleOrderNotEnumerationOrder) {
  TriageFacts all;
  for (const auto& f : TRIAGE_FACT_FIELDS) all.*f.member = true;
  EXPECT_EQ(codes(collect_soft_flags(all)),
            (std::vector<std::string>{"SF_QUARRO_COSTITUZIONALE", "SF_MINOR_SEZIONI_UNITE", "SF_APPT_IMPOSSIBLE",
                                      "SF_CASS_13818_HINT", "SF_COMUNE_A_BIS", "SF_CONSULAR_A_BIS",
                                      "SF_VENUE_ROME_CENTRAL", "SF_CONSULAR_CAP", "SF_NAT_2YR_PARENT_GP",
                                      "SF_BENEFICIO_ART4", "SF_RIACQUISTO_WINDOW"}));
  // Union of every list, first appearance first.
  EXPECT_EQ(evidence_doc_ids_for_facts(all),
            (std::vector<std::string>{"DOC_PRENOTAMI_SCREENSHOT", "DOC_PRENOTAMI_ACCOUNT_EMAIL",
                                      "DOC_PRENOTAMI_CONFIRM_EMAIL", "DOC_CONSULAR_SECTION_EMAIL",
                                      "DOC_CONSULATE_CORRESPONDENCE", "DOC_CONSULATE_WAITLIST",
                                      "DOC_EMBASSY_SUSPENSION_NOTICE", "DOC_GDPR_ART15_PACKET",
                                      "DOC_COMUNE_APPT_NOTICE", "DOC_DOMANDA_PROTOCOL", "DOC_FEE_600_PROOF",
                                      "DOC_STORICO_RESIDENZA", "DOC_BENEFICIO_DECLARATION"}));
}

TEST(SoftFlags, TriggersTestExactValues) {
  struct Case {
    const char* facts;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      {R"({"quarro_under_constitutional_review": true})", {"SF_QUARRO_COSTITUZIONALE"}},
      {R"({"meets_quarro_parent_grandparent_exclusive_italian": false, "filed_before_2025_03_27_rome": true})",
       {"SF_QUARRO_COSTITUZIONALE"}},
      {R"({"meets_quarro_parent_grandparent_exclusive_italian": 0})", {}},
      {R"({"meets_quarro_parent_grandparent_exclusive_italian": true})", {}},
      {R"({"next_gen_minor_at_naturalization": true})", {"SF_MINOR_SEZIONI_UNITE"}},
      {R"({"minor_sezioni_unite_watch": true, "next_gen_minor_at_naturalization": true})", {"SF_MINOR_SEZIONI_UNITE"}},
      {R"({"appointment_impossible_claim": true})", {"SF_APPT_IMPOSSIBLE", "SF_CASS_13818_HINT"}},
      {R"({"appointment_impossible_claim": "yes"})", {}},
      {R"({"consular_cap_watch": true, "abroad_applicant_long_horizon": true})",
       {"SF_VENUE_ROME_CENTRAL", "SF_CONSULAR_CAP"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(collect_soft_flags(facts(c.facts))), c.codes) << c.facts;
}

TEST(SoftFlags, AppointmentClaimGivesEightIdsOnce) {
  EXPECT_EQ(evidence_doc_ids_for_facts(facts(R"({"appointment_impossible_claim": true})")),
            APPOINTMENT_EVIDENCE_DOC_IDS);
  EXPECT_EQ(APPOINTMENT_EVIDENCE_DOC_IDS.size(), 8u);
}

TEST(SoftFlags, MunicipalThenConsularEvidence) {
  EXPECT_EQ(evidence_doc_ids_for_facts(facts(R"({"comune_abis_claim": true, "consular_abis_claim": true})")),
            (std::vector<std::string>{"DOC_COMUNE_APPT_NOTICE", "DOC_DOMANDA_PROTOCOL", "DOC_PRENOTAMI_CONFIRM_EMAIL",
                                      "DOC_CONSULAR_SECTION_EMAIL", "DOC_FEE_600_PROOF"}));
}

TEST(SoftFlags, JsonFormCarriesLegalAdviceFalseAndTheSources) {
  core::Json flags = soft_flags_as_dicts(facts(R"({"beneficio_art4_track": true})"));
  ASSERT_EQ(flags.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : flags[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "title", "detail", "ui_posture", "evidence_doc_ids",
                                            "legal_advice", "sources"}));
  EXPECT_EQ(flags[0]["code"], "SF_BENEFICIO_ART4");
  EXPECT_EQ(flags[0]["legal_advice"], false);
  EXPECT_EQ(flags[0]["evidence_doc_ids"], core::Json::array({"DOC_BENEFICIO_DECLARATION"}));
  // The texts are the legal data file's; the unconfirmed extension of the deadline is cited as unconfirmed.
  std::vector<std::string> ids;
  bool unconfirmed = false;
  for (const auto& s : flags[0]["sources"]) {
    ids.push_back(s["id"].get<std::string>());
    unconfirmed = unconfirmed || s["confirmed"] == false;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"L91_ART4_1BIS", "DL36_ART1_1TER", "DL36_1TER_EXTENSION"}));
  EXPECT_TRUE(unconfirmed);
  EXPECT_EQ(flags[0]["title"], LegalData::get().entry("soft_flags", "SF_BENEFICIO_ART4")["title"]);
}

TEST(SoftFlags, ExtraRowsOnTheConsularPathway) {
  // The consular pathway already lists every consular a-bis id.
  auto consular = documents_for_pathway(PathwayId::JS_ADMIN_CONSULATE,
                                        evidence_doc_ids_for_facts(facts(R"({"consular_abis_claim": true})")));
  EXPECT_EQ(consular.size(), 19u);

  core::Json rows = documents_for_pathway(
      PathwayId::JS_ADMIN_CONSULATE, evidence_doc_ids_for_facts(facts(R"({"appointment_impossible_claim": true})")));
  ASSERT_EQ(rows.size(), 25u);
  std::vector<std::string> extra;
  for (size_t i = 19; i < rows.size(); ++i) {
    extra.push_back(rows[i]["doc_id"].get<std::string>());
    EXPECT_EQ(rows[i]["requirement"], "if_applicable");
    EXPECT_EQ(rows[i]["translation"], "none");
  }
  EXPECT_EQ(extra, (std::vector<std::string>{"DOC_PRENOTAMI_SCREENSHOT", "DOC_PRENOTAMI_ACCOUNT_EMAIL",
                                             "DOC_CONSULATE_CORRESPONDENCE", "DOC_CONSULATE_WAITLIST",
                                             "DOC_EMBASSY_SUSPENSION_NOTICE", "DOC_GDPR_ART15_PACKET"}));
}

TEST(SoftFlags, CourtGlossaryHasTwoBodies) {
  core::Json glossary = court_glossary();
  ASSERT_EQ(glossary.size(), 2u);
  EXPECT_EQ(glossary[0]["body"], "Corte Costituzionale");
  EXPECT_EQ(glossary[1]["body"], "Corte di Cassazione");
  EXPECT_EQ(glossary[1].begin().key(), "body");
  EXPECT_EQ(glossary[1]["role"], LegalData::get().data()["court_glossary"][1]["role"]);
  EXPECT_FALSE(glossary[0]["sources"].empty());
}
