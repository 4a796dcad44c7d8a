#include "citizenship_test_support.hpp"

#include "core/time.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

std::vector<std::string> titles(const core::Json& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.push_back(std::to_string(s["step"].get<int>()) + " " + s["title"].get<std::string>());
  return out;
}

}  // namespace

TEST(Stages, BirthRegistrationAndNaturalizationHaveThree) {
  EXPECT_EQ(titles(stages_for_pathway(PathwayId::BIRTH_REG_ABROAD)),
            (std::vector<std::string>{"0 Eligibility triage (not legal advice)",
                                      "1 Child foreign birth certificate (long-form)",
                                      "2 Register with consulate / AIRE"}));
  for (PathwayId id : {PathwayId::NAT_MARRIAGE, PathwayId::NAT_RESIDENCY}) {
    EXPECT_EQ(titles(stages_for_pathway(id)),
              (std::vector<std::string>{"0 Eligibility triage (not legal advice)", "1 Gather naturalization dossier",
                                        "2 Apostille \u2192 translate \u2192 file"}));
  }
}

TEST(Stages, JureSanguinisPathwaysForkAtStepsFiveAndSix) {
  struct Case {
    PathwayId pathway;
    const char* translation_action;
    const char* filing_title;
  };
  const char* consulate = "Consulate admin: certified Italian translation recognized by that consulate";
  const char* italy = "Comune/court: *traduzione asseverata* (sworn) in Italy";
  const std::vector<Case> cases = {
      {PathwayId::JS_ADMIN_CONSULATE, consulate, "Forms + Prenot@Mi + submit"},
      {PathwayId::JS_ADMIN_COMUNE, italy, "Establish residency + file at comune"},
      {PathwayId::JS_JUDICIAL_1948, italy, "Judicial filing with Italian counsel"},
      {PathwayId::JS_JUDICIAL_MINOR, italy, "Judicial filing with Italian counsel"},
      {PathwayId::JS_JUDICIAL_QUARRO, italy, "Judicial filing with Italian counsel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pathway_name(c.pathway)));
    core::Json stages = stages_for_pathway(c.pathway);
    ASSERT_EQ(stages.size(), 8u);
    for (size_t i = 0; i < stages.size(); ++i) {
      EXPECT_EQ(stages[i]["step"], i);
      // Only the copia integrale step names its failure modes.
      EXPECT_EQ(stages[i].contains("failure_modes"), i == 1) << i;
    }
    EXPECT_EQ(stages[5]["actions"],
              core::Json::array({c.translation_action, "Translate every stamp/seal/annotation"}));
    EXPECT_EQ(stages[6]["title"], c.filing_title);
    EXPECT_EQ(stages[7]["title"], "After recognition \u2014 AIRE + passport pack");
  }
  core::Json step1 = stages_for_pathway(PathwayId::JS_JUDICIAL_MINOR)[1];
  EXPECT_EQ(core::dump_json(step1),
            "{\n"
            "  \"step\": 1,\n"
            "  \"title\": \"Research then order Italian *copia integrale*\",\n"
            "  \"actions\": [\n"
            "    \"Use Antenati/FS deep links to locate the act (research only)\",\n"
            "    \"Request *Copia Integrale dell'atto di nascita* from the Comune (PEC/mail + ID)\",\n"
            "    \"Do not treat Antenati screenshots as filing documents\"\n"
            "  ],\n"
            "  \"done_when\": \"Physical stamped *copia integrale* arrives from Italy\",\n"
            "  \"failure_modes\": [\n"
            "    \"Estratto omitted marginalia\",\n"
            "    \"Wrong comune / soppresso successor\"\n"
            "  ]\n"
            "}\n");
}

TEST(Statuses, AcceptedWordsAndNormalization) {
  EXPECT_EQ(accepted_status_tokens(),
            (std::vector<std::string>{"identified", "requested", "received", "apostilled", "translated",
                                      "checklist_complete", "appointment_pending", "under_review", "recognized", "na",
                                      "skipped", "needed", "ordered", "filed", "submitted"}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Ordered ", "requested"}, {"NEEDED", "identified"},  {"filed", "under_review"},
      {"Submitted\t", "under_review"}, {"Received", "received"}, {"lost", "lost"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_status(given), expected) << given;
}

TEST(Statuses, StatusMapIsReadLeniently) {
  core::Json plan = core::parse_json(R"({"document_status": {
      "A": "filed",
      "B": {"status": " Ordered", "updated": "2026-01-02", "note": "x", "extra": 1},
      "C": 7,
      "D": {"note": "no status"}
  }})");
  EXPECT_EQ(read_status_map(plan), core::parse_json(R"({
      "A": {"status": "under_review", "updated": "", "note": ""},
      "B": {"status": "requested", "updated": "2026-01-02", "note": "x", "extra": 1},
      "D": {"note": "no status"}
  })"));
  EXPECT_EQ(read_status_map(core::parse_json(R"({"document_status": ["A"]})")), core::Json::object());
  EXPECT_EQ(read_status_map(core::Json::object()), core::Json::object());
}

TEST(Statuses, ApplyingCopiesStatusesOntoObjectRows) {
  core::Json plan = core::parse_json(R"({
      "documents": [{"doc_id": "A", "title": "a"}, "junk", {"doc_id": "B"}, {"doc_id": "C"}],
      "document_status": {"A": "filed", "B": {"status": "received", "updated": "2026-02-03", "note": "n"}}
  })");
  core::Json applied = apply_statuses_to_documents(plan);
  EXPECT_EQ(applied["documents"], core::parse_json(R"([
      {"doc_id": "A", "title": "a", "status": "under_review", "status_note": "", "status_updated": ""},
      {"doc_id": "B", "status": "received", "status_note": "n", "status_updated": "2026-02-03"},
      {"doc_id": "C", "status": "identified", "status_note": "", "status_updated": ""}
  ])"));
  // The stored map is left as written.
  EXPECT_EQ(applied["document_status"], plan["document_status"]);

  core::Json bare = apply_statuses_to_documents(core::parse_json(R"({"documents": []})"));
  EXPECT_EQ(bare["document_status"], core::Json::object());
}

TEST(Statuses, PreservingTakesTheOldMapWhenThereIsOne) {
  core::Json fresh = core::parse_json(R"({"documents": [{"doc_id": "A"}, {"doc_id": "B"}], "document_status": {}})");
  core::Json old = core::parse_json(R"({"document_status": {"B": "ordered", "Z": {"status": "received"}}})");

  core::Json kept = preserve_document_status(fresh, old);
  EXPECT_EQ(kept["document_status"],
            core::parse_json(R"({"B": {"status": "requested", "updated": "", "note": ""}, "Z": {"status": "received"}})"));
  EXPECT_EQ(kept["documents"][0]["status"], "identified");
  EXPECT_EQ(kept["documents"][1]["status"], "requested");

  for (const std::optional<core::Json>& none : {std::optional<core::Json>(), std::optional(core::Json::object())}) {
    core::Json first = preserve_document_status(fresh, none);
    EXPECT_EQ(first["document_status"], core::Json::object());
    EXPECT_EQ(first["documents"][1]["status"], "identified");
  }
}

class StatusStore : public CitizenshipVault {};

TEST_F(StatusStore, SettingNormalizesDatesAndClearsTheNote) {
  write_citizenship_checklist(project_at("p"), std::nullopt, {});
  core::Json plan = set_document_status(project_at("p"), " US_MARRIAGE ", " Ordered ", "  sent to county ");
  const std::string today = core::local_date_today();
  EXPECT_EQ(plan["document_status"]["US_MARRIAGE"],
            core::Json({{"status", "requested"}, {"updated", today}, {"note", "sent to county"}}));
  EXPECT_EQ(stored_plan(), plan);
  EXPECT_EQ(core::read_file(playbook / "citizenship-plan.json"), core::dump_json(plan));
  EXPECT_EQ(stored_markdown(), render_citizenship_markdown(plan));
  EXPECT_NE(stored_markdown().find("- Status note: sent to county\n"), std::string::npos);

  plan = set_document_status(project_at("p"), "US_MARRIAGE", "received", "");
  EXPECT_EQ(plan["document_status"]["US_MARRIAGE"]["note"], "");
  EXPECT_EQ(plan["document_status"].size(), 1u);
  for (const auto& row : plan["documents"]) {
    if (row["doc_id"] == "US_MARRIAGE") {
      EXPECT_EQ(row["status"], "received");
      EXPECT_EQ(row["status_note"], "");
      EXPECT_EQ(row["status_updated"], today);
    } else {
      EXPECT_EQ(row["status"], "identified");
    }
  }
}

TEST_F(StatusStore, FailuresNameTheProblemAndWriteNothing) {
  expect_error<core::NotFound>([&] { set_document_status(project_at("p"), "US_MARRIAGE", "received", ""); },
                               "No citizenship plan yet \u2014 run `vesk citizenship checklist --project p` first");
  expect_error<core::NotFound>([&] { load_citizenship_plan(project_at("q")); }, "project not found: q");
  EXPECT_FALSE(fs::exists(playbook));

  write_citizenship_checklist(project_at("p"), std::nullopt, {});
  auto before = snapshot(project);
  expect_error<core::InvalidValue>(
      [&] { set_document_status(project_at("p"), "US_MARRIAGE", "Lost", ""); },
      "invalid status 'Lost'; expected one of: identified, requested, received, apostilled, translated, "
      "checklist_complete, appointment_pending, under_review, recognized, na, skipped");
  expect_error<core::InvalidValue>([&] { set_document_status(project_at("p"), "  ", "received", ""); },
                                   "doc_id required");
  expect_error<core::InvalidValue>([&] { set_document_status(project_at("p"), "FBI_BACKGROUND", "received", ""); },
                                   "unknown doc_id 'FBI_BACKGROUND' for this pathway checklist");
  EXPECT_EQ(snapshot(project), before);

  write(playbook / "citizenship-plan.json", "[1, 2]\n");
  before = snapshot(project);
  expect_error<core::InvalidValue>([&] { set_document_status(project_at("p"), "US_MARRIAGE", "received", ""); },
                                   "citizenship-plan.json must be a JSON object");
  write(playbook / "citizenship-plan.json", "{\"documents\": [");
  before = snapshot(project);
  EXPECT_THROW(set_document_status(project_at("p"), "US_MARRIAGE", "received", ""), core::InvalidValue);
  EXPECT_EQ(snapshot(project), before);
}

TEST_F(StatusStore, StatusesSurviveAPathwayChange) {
  write_citizenship_checklist(project_at("p"), std::nullopt, {});
  set_document_status(project_at("p"), "CONSULAR_FORMS", "requested", "forms 1-4");
  set_document_status(project_at("p"), "US_MARRIAGE", "apostilled", "");
  core::Json before = stored_plan()["document_status"];

  // The judicial checklist has no consular forms: the entry stays in the map without a row.
  ChecklistWrite judicial = write_citizenship_checklist(project_at("p"), std::string("JS_JUDICIAL_1948"), {});
  EXPECT_EQ(judicial.plan["document_status"], before);
  EXPECT_EQ(stored_plan(), judicial.plan);
  bool has_forms_row = false;
  for (const auto& row : judicial.plan["documents"]) {
    has_forms_row = has_forms_row || row["doc_id"] == "CONSULAR_FORMS";
    if (row["doc_id"] == "US_MARRIAGE") {
      EXPECT_EQ(row["status"], "apostilled");
    }
  }
  EXPECT_FALSE(has_forms_row);
  expect_error<core::InvalidValue>([&] { set_document_status(project_at("p"), "CONSULAR_FORMS", "received", ""); },
                                   "unknown doc_id 'CONSULAR_FORMS' for this pathway checklist");
  EXPECT_EQ(stored_plan()["document_status"]["CONSULAR_FORMS"]["note"], "forms 1-4");

  // Back on the consular pathway the row shows its status again.
  ChecklistWrite consular = write_citizenship_checklist(project_at("p"), std::nullopt, {});
  for (const auto& row : consular.plan["documents"]) {
    if (row["doc_id"] == "CONSULAR_FORMS") {
      EXPECT_EQ(row["status"], "requested");
      EXPECT_EQ(row["status_note"], "forms 1-4");
    }
  }
}
