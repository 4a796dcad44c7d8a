#include "citizenship_test_support.hpp"

#include <set>

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

struct ExpectedRow {
  const char* doc_id;
  const char* requirement;
  const char* translation;
};

}  // namespace

TEST(Pathways, ListingHasEightPathwaysInOrderWithTheirTexts) {
  core::Json all = list_pathways();
  ASSERT_EQ(all.size(), 8u);
  std::vector<std::string> ids;
  for (const auto& p : all) ids.push_back(p["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"BIRTH_REG_ABROAD", "JS_ADMIN_CONSULATE", "JS_ADMIN_COMUNE",
                                           "JS_JUDICIAL_1948", "JS_JUDICIAL_MINOR", "JS_JUDICIAL_QUARRO",
                                           "NAT_MARRIAGE", "NAT_RESIDENCY"}));
  EXPECT_EQ(core::dump_json(all[0]),
            "{\n"
            "  \"id\": \"BIRTH_REG_ABROAD\",\n"
            "  \"title\": \"Register foreign birth of child of recognized Italian\",\n"
            "  \"venue\": \"Consulate vital statistics / AIRE\",\n"
            "  \"kind\": \"birth\",\n"
            "  \"aka\": \"JS_BENEFICIO_MINORE\",\n"
            "  \"note\": \"declaration of the parents (art. 4 c. 1-bis); terms in the legal data file\"\n"
            "}\n");
  EXPECT_EQ(all[1]["aka"], "");
  EXPECT_EQ(all[1]["note"], "");
  EXPECT_EQ(all[5]["aka"], "JS_JUDICIAL_PRE_2025_SAFE");
  EXPECT_EQ(all[6]["aka"], "JM_MARRIAGE_ART5");
  EXPECT_EQ(all[7]["aka"], "NAT_RESIDENCY_ART9");

  EXPECT_EQ(pathway_meta("JS_ADMIN_COMUNE"), all[2]);
  expect_error<core::InvalidValue>([] { pathway_meta("JS_ADMIN"); },
                                   "unknown pathway 'JS_ADMIN'; expected one of: BIRTH_REG_ABROAD, JS_ADMIN_CONSULATE, "
                                   "JS_ADMIN_COMUNE, JS_JUDICIAL_1948, JS_JUDICIAL_MINOR, JS_JUDICIAL_QUARRO, "
                                   "NAT_MARRIAGE, NAT_RESIDENCY");
}

TEST(Pathways, KindsDecideAdministrativeAndJudicial) {
  std::vector<std::string> admin, judicial;
  for (PathwayId id : ALL_PATHWAYS) {
    if (is_admin_pathway(id)) admin.emplace_back(pathway_name(id));
    if (is_judicial_pathway(id)) judicial.emplace_back(pathway_name(id));
  }
  EXPECT_EQ(admin, (std::vector<std::string>{"JS_ADMIN_CONSULATE", "JS_ADMIN_COMUNE"}));
  EXPECT_EQ(judicial, (std::vector<std::string>{"JS_JUDICIAL_1948", "JS_JUDICIAL_MINOR", "JS_JUDICIAL_QUARRO"}));
}

TEST(Catalogue, HasTwentyNineUniqueEntriesAllUsedBySomePathway) {
  std::set<std::string> ids;
  for (const auto& entry : doc_catalog()) ids.emplace(entry.doc_id);
  EXPECT_EQ(ids.size(), 29u);
  std::set<std::string> used;
  for (PathwayId id : ALL_PATHWAYS) {
    for (const auto& row : documents_for_pathway(id)) used.insert(row["doc_id"].get<std::string>());
  }
  EXPECT_EQ(used, ids);

  const DocumentSpec* fee = find_document("DOC_FEE_600_PROOF");
  ASSERT_NE(fee, nullptr);
  EXPECT_EQ(fee->title, "\u20ac600 adult JS recognition fee proof (table 7-bis)");
  EXPECT_TRUE(fee->research_ok);
  EXPECT_FALSE(fee->filing_grade);
  EXPECT_EQ(find_document("NOPE"), nullptr);
}

// Per pathway: how many rows, so a row dropped from a list is caught.
TEST(Catalogue, EveryPathwayListsItsDocuments) {
  const std::vector<std::pair<PathwayId, size_t>> sizes = {
      {PathwayId::BIRTH_REG_ABROAD, 5}, {PathwayId::JS_ADMIN_CONSULATE, 19}, {PathwayId::JS_ADMIN_COMUNE, 14},
      {PathwayId::JS_JUDICIAL_1948, 9}, {PathwayId::JS_JUDICIAL_MINOR, 8},   {PathwayId::JS_JUDICIAL_QUARRO, 17},
      {PathwayId::NAT_MARRIAGE, 6},     {PathwayId::NAT_RESIDENCY, 7},
  };
  for (const auto& [id, size] : sizes) EXPECT_EQ(documents_for_pathway(id).size(), size) << pathway_name(id);
}

TEST(Rows, DefaultPathwayHasNineteenRowsWithResolvedTranslations) {
  const std::vector<ExpectedRow> expected = {
      {"RESEARCH_ANTENATI", "if_applicable", "none"},
      {"IT_NASCITA_COPIA_INTEGRALE", "required", "none"},
      {"IT_BATTESIMO_AUTH", "if_applicable", "consular_certified"},
      {"US_BIRTH_LONG_FORM", "required", "consular_certified"},
      {"US_MARRIAGE", "required", "consular_certified"},
      {"US_DEATH", "if_applicable", "consular_certified"},
      {"US_NATURALIZATION_CERT", "if_applicable", "consular_certified"},
      {"US_NO_RECORD_NAT", "if_applicable", "consular_certified"},
      {"HAGUE_APOSTILLE", "required", "none"},
      {"TRANSLATION_PACK", "required", "consular_certified"},
      {"CONSULAR_FORMS", "required", "none"},
      {"PROOF_JURISDICTION", "required", "none"},
      {"DOC_COMUNE_APPT_NOTICE", "if_applicable", "none"},
      {"DOC_DOMANDA_PROTOCOL", "if_applicable", "none"},
      {"DOC_PRENOTAMI_CONFIRM_EMAIL", "if_applicable", "none"},
      {"DOC_CONSULAR_SECTION_EMAIL", "if_applicable", "none"},
      {"DOC_FEE_600_PROOF", "if_applicable", "none"},
      {"DOC_STORICO_RESIDENZA", "if_applicable", "none"},
      {"DOC_BENEFICIO_DECLARATION", "if_applicable", "none"},
  };
  core::Json rows = documents_for_pathway(PathwayId::JS_ADMIN_CONSULATE);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i]["doc_id"], expected[i].doc_id) << i;
    EXPECT_EQ(rows[i]["requirement"], expected[i].requirement) << expected[i].doc_id;
    EXPECT_EQ(rows[i]["translation"], expected[i].translation) << expected[i].doc_id;
  }
  // A row is the catalogue entry's nine fields in order, then the requirement.
  EXPECT_EQ(core::dump_json(rows[3]),
            "{\n"
            "  \"doc_id\": \"US_BIRTH_LONG_FORM\",\n"
            "  \"title\": \"US long-form birth certificate\",\n"
            "  \"purpose\": \"Prove each generation link\",\n"
            "  \"issuing\": \"State vital records (long-form / book copy)\",\n"
            "  \"research_ok\": false,\n"
            "  \"filing_grade\": true,\n"
            "  \"apostille\": true,\n"
            "  \"translation\": \"consular_certified\",\n"
            "  \"note\": \"Short-form / hospital souvenir copies are rejected.\",\n"
            "  \"requirement\": \"required\"\n"
            "}\n");
}

TEST(Rows, VenueForkFollowsThePathwayAndSwornTranslationsStay) {
  auto translation_of = [](PathwayId pathway, const std::string& doc_id) {
    for (const auto& row : documents_for_pathway(pathway)) {
      if (row["doc_id"] == doc_id) return row["translation"].get<std::string>();
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(translation_of(PathwayId::BIRTH_REG_ABROAD, "US_BIRTH_LONG_FORM"), "consular_certified");
  EXPECT_EQ(translation_of(PathwayId::JS_ADMIN_COMUNE, "US_BIRTH_LONG_FORM"), "asseverata");
  EXPECT_EQ(translation_of(PathwayId::JS_JUDICIAL_MINOR, "TRANSLATION_PACK"), "asseverata");
  EXPECT_EQ(translation_of(PathwayId::NAT_MARRIAGE, "US_MARRIAGE"), "asseverata");
  EXPECT_EQ(translation_of(PathwayId::NAT_MARRIAGE, "FBI_BACKGROUND"), "asseverata");
  EXPECT_EQ(translation_of(PathwayId::JS_JUDICIAL_1948, "PROCURA_ALLE_LITI"), "asseverata");
  for (PathwayId id : ALL_PATHWAYS) {
    for (const auto& row : documents_for_pathway(id)) EXPECT_NE(row["translation"], "venue_fork");
  }
}

TEST(Rows, B1IsRequiredForMarriageAndOptionalForResidency) {
  auto requirement_of = [](PathwayId pathway) {
    for (const auto& row : documents_for_pathway(pathway)) {
      if (row["doc_id"] == "B1_LANGUAGE") return row["requirement"].get<std::string>();
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(requirement_of(PathwayId::NAT_MARRIAGE), "required");
  EXPECT_EQ(requirement_of(PathwayId::NAT_RESIDENCY), "if_applicable");
}

TEST(Rows, ExtrasAreAppendedOnceKnownAndIfApplicable) {
  // NAT_RESIDENCY already lists DOC_STORICO_RESIDENZA (if_applicable) and IT_ISCRIZIONE_ANAGRAFICA (required).
  core::Json rows = documents_for_pathway(
      PathwayId::NAT_RESIDENCY, {"DOC_FEE_600_PROOF", "IT_ISCRIZIONE_ANAGRAFICA", "NOT_A_DOC", "DOC_FEE_600_PROOF",
                                 "DOC_COMUNE_APPT_NOTICE"});
  EXPECT_EQ(row_ids(rows), (std::vector<std::string>{"US_BIRTH_LONG_FORM", "FBI_BACKGROUND", "B1_LANGUAGE",
                                                     "HAGUE_APOSTILLE", "TRANSLATION_PACK", "IT_ISCRIZIONE_ANAGRAFICA",
                                                     "DOC_STORICO_RESIDENZA", "DOC_FEE_600_PROOF",
                                                     "DOC_COMUNE_APPT_NOTICE"}));
  EXPECT_EQ(rows[5]["requirement"], "required");
  EXPECT_EQ(rows[7]["requirement"], "if_applicable");
  EXPECT_EQ(rows[8]["requirement"], "if_applicable");
}
