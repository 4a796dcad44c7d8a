#include "citizenship_test_support.hpp"

#include "core/time.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

// A find plan with the shapes a reader meets: a full subject, a sparse one, and entries to skip.
const char* FIND_PLAN = R"json({
  "schema_version": 1,
  "planned": "2026-04-30",
  "subjects": [
    {"person": {"name": "Giuseppe Rossi", "comune_suggestion": "Lucca", "place": "Lucca (LU)",
                "birth_year": 1890, "birth_date": "1890-03-04"}, "open_urls": []},
    "not a subject",
    {"person": "not a person"},
    {"person": {"name": "", "place": null, "birth_year": 1921}},
    {"person": null},
    {}
  ]
})json";

TriageFacts facts_of(const char* json) { return TriageFacts::from_json(core::parse_json(json)); }

}  // namespace

class Checklist : public CitizenshipVault {};

TEST_F(Checklist, FirstPlanWithoutFactsIsTheConsularDefault) {
  core::Json plan = build_citizenship_plan(project_at("p"), std::nullopt, {});
  EXPECT_FALSE(fs::exists(playbook));  // building writes nothing

  std::vector<std::string> keys;
  for (const auto& [k, v] : plan.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "project_id", "planned", "auto_merge", "auto_file",
                                            "confidence", "legal_advice", "note", "client_note", "pathway", "triage",
                                            "court_glossary", "documents", "stages", "document_status", "paths"}));
  EXPECT_EQ(plan["schema_version"], 1);
  EXPECT_EQ(plan["planned"], core::local_date_today());
  EXPECT_EQ(plan["auto_merge"], false);
  EXPECT_EQ(plan["auto_file"], false);
  EXPECT_EQ(plan["legal_advice"], false);
  EXPECT_EQ(plan["confidence"], "TENTATIVE");
  EXPECT_EQ(plan["pathway"], pathway_meta(PathwayId::JS_ADMIN_CONSULATE));
  EXPECT_EQ(plan["triage"]["source"], "default_admin");
  EXPECT_EQ(plan["triage"], triage_pathway().to_json());
  EXPECT_EQ(plan["court_glossary"], court_glossary());
  EXPECT_EQ(plan["stages"], stages_for_pathway(PathwayId::JS_ADMIN_CONSULATE));
  EXPECT_EQ(plan["document_status"], core::Json::object());
  ASSERT_EQ(plan["documents"].size(), 19u);
  for (const auto& row : plan["documents"]) {
    EXPECT_EQ(row["status"], "identified");
    EXPECT_EQ(row["status_note"], "");
    EXPECT_EQ(row["status_updated"], "");
  }
  EXPECT_EQ(plan["paths"], core::Json({{"playbook_dir", playbook.string()},
                                       {"citizenship_plan_json", (playbook / "citizenship-plan.json").string()},
                                       {"citizenship_md", (playbook / "CITIZENSHIP.md").string()}}));

  // The extras of the appointment claim follow the pathway's own rows.
  core::Json claimed =
      build_citizenship_plan(project_at("p"), std::nullopt, facts_of(R"({"appointment_impossible_claim": true})"));
  EXPECT_EQ(claimed["documents"].size(), 25u);
  EXPECT_EQ(claimed["documents"][19]["doc_id"], "DOC_PRENOTAMI_SCREENSHOT");

  expect_error<core::NotFound>([&] { build_citizenship_plan(project_at("q"), std::nullopt, {}); },
                               "project not found: q");
}

TEST_F(Checklist, WritingPutsTheSamePlanInBothFiles) {
  ChecklistWrite written = write_citizenship_checklist(project_at("p"), std::nullopt, {});
  EXPECT_EQ(written.json_path, playbook / "citizenship-plan.json");
  EXPECT_EQ(written.markdown_path, playbook / "CITIZENSHIP.md");
  EXPECT_EQ(core::read_file(written.json_path), core::dump_json(written.plan));
  EXPECT_EQ(stored_markdown(), render_citizenship_markdown(written.plan));
  EXPECT_EQ(written.plan, build_citizenship_plan(project_at("p"), std::nullopt, {}));
}

TEST_F(Checklist, FindContextKeepsUsableSubjects) {
  write(playbook / "find-plan.json", FIND_PLAN);
  core::Json plan = build_citizenship_plan(project_at("p"), std::nullopt, {}, true);
  EXPECT_EQ(plan["find_context"], core::parse_json(R"({
    "planned": "2026-04-30",
    "subject_count": 4,
    "subjects": [
      {"name": "Giuseppe Rossi", "place": "Lucca", "birth_year": 1890, "birth_date": "1890-03-04"},
      {"name": "", "place": "", "birth_year": 1921, "birth_date": ""},
      {"name": "", "place": "", "birth_year": null, "birth_date": ""},
      {"name": "", "place": "", "birth_year": null, "birth_date": ""}
    ],
    "note": "From `vesk find plan` \u2014 use comune here when ordering *copie integrali*. Research scans \u2260 filing-grade."
  })"));
  EXPECT_EQ((--plan.end()).key(), "find_context");
  EXPECT_FALSE(build_citizenship_plan(project_at("p"), std::nullopt, {}, false).contains("find_context"));
}

TEST_F(Checklist, UnusableFindPlansGiveNoContext) {
  for (const char* content : {"[1]", "{\"subjects\": [", "\xff\xfe", "\"text\""}) {
    write(playbook / "find-plan.json", content);
    EXPECT_FALSE(build_citizenship_plan(project_at("p"), std::nullopt, {}, true).contains("find_context"))
        << content;
  }
  fs::remove(playbook / "find-plan.json");
  fs::create_directories(playbook / "find-plan.json");  // unreadable as a file
  EXPECT_FALSE(build_citizenship_plan(project_at("p"), std::nullopt, {}, true).contains("find_context"));
}

TEST_F(Checklist, AnEarlierFindContextSurvivesAMissingFindPlan) {
  write(playbook / "find-plan.json", FIND_PLAN);
  core::Json first = write_citizenship_checklist(project_at("p"), std::nullopt, {}, true).plan;
  fs::remove(playbook / "find-plan.json");

  core::Json again = write_citizenship_checklist(project_at("p"), std::nullopt, {}, true).plan;
  EXPECT_EQ(again["find_context"], first["find_context"]);
  EXPECT_EQ(stored_plan()["find_context"], first["find_context"]);
  // Without --from-find the context is not carried.
  EXPECT_FALSE(write_citizenship_checklist(project_at("p"), std::nullopt, {}, false).plan.contains("find_context"));
}

TEST_F(Checklist, AnUnusableOldPlanCountsAsNone) {
  for (const char* content : {"not json", "[]", "\"x\""}) {
    write(playbook / "citizenship-plan.json", content);
    core::Json plan = write_citizenship_checklist(project_at("p"), std::nullopt, {}).plan;
    EXPECT_EQ(plan["document_status"], core::Json::object()) << content;
    EXPECT_EQ(stored_plan(), plan);
  }
}

TEST_F(Checklist, MarkdownOfAFullPlan) {
  vesk::vault::create_project("rossi", vault_root());
  write(root / "rossi" / "playbook" / "find-plan.json", R"json({
    "planned": "2026-04-30",
    "subjects": [
      {"person": {"name": "Giuseppe Rossi", "comune_suggestion": "Lucca", "place": "Lucca (LU)",
                  "birth_year": 1890, "birth_date": "1890-03-04"}},
      "skipped",
      {"person": {"birth_year": 1921}}
    ]
  })json");
  core::Json plan = build_citizenship_plan(
      project_at("rossi"), std::string("JS_ADMIN_COMUNE"),
      facts_of(R"({"next_gen_minor_at_naturalization": true, "severe_name_mismatch": true,
                   "consular_abis_claim": true})"),
      true);
  plan["planned"] = "2026-05-01";
  plan["document_status"] = core::parse_json(R"({
    "US_MARRIAGE": {"status": "received", "updated": "2026-05-02", "note": "county copy"},
    "HAGUE_APOSTILLE": "ordered"
  })");
  plan = apply_statuses_to_documents(plan);
  std::string expected =
      core::read_file(fs::path(VESK_SOURCE_DIR) / "packages/citizenship/tests/expected/comune_override_full.md");
  std::string actual = render_citizenship_markdown(plan);
  EXPECT_EQ(actual, expected);
  // Kept beside the failed test's vault, to compare or to take as the new expected file.
  if (actual != expected) core::write_file_atomic(root.parent_path() / "comune_override_full.md", actual);
}

TEST_F(Checklist, MarkdownSkipsEmptySectionsAndToleratesHandEditedPlans) {
  core::Json plan = build_citizenship_plan(project_at("p"), std::nullopt, {});
  std::string text = render_citizenship_markdown(plan);
  // No facts: the only red flag is the unassessed gate, which halts nothing.
  EXPECT_NE(text.find("## Red flags\n\n- **Art. 3-bis not yet assessed**\n"), std::string::npos);
  for (const char* absent : {"## From Find plan", "## Research notes", "An administrative filing is not suggested"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("## Court glossary\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), ".\n");

  // A context without subjects adds no section; red flags without admin halt add no halt line.
  plan["find_context"] = core::parse_json(R"({"subject_count": 0, "subjects": [], "note": "n"})");
  plan["triage"] = triage_pathway(facts_of(R"({"severe_name_mismatch": true})")).to_json();
  text = render_citizenship_markdown(plan);
  EXPECT_EQ(text.find("## From Find plan"), std::string::npos);
  EXPECT_NE(text.find("- **Severe name or date mismatches across records**\n  - "), std::string::npos);
  EXPECT_EQ(text.find("An administrative filing is not suggested"), std::string::npos);

  // Whatever a hand edit left, rendering neither fails nor invents values.
  for (const char* odd : {"{}", "[]", R"({"documents": [1, {"doc_id": 5}], "stages": "x", "triage": []})"}) {
    std::string rendered = render_citizenship_markdown(core::parse_json(odd));
    EXPECT_EQ(rendered.rfind("# Citizenship checklist \u2014 ``\n", 0), 0u) << odd;
  }
  std::string sparse =
      render_citizenship_markdown(core::parse_json(R"({"documents": [1, {"doc_id": 5, "status": ""}]})"));
  EXPECT_NE(sparse.find("| `5` | identified |  | \u2014 |  | research only |\n"), std::string::npos);
}
