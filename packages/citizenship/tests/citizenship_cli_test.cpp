#include "citizenship_test_support.hpp"

#include "core/regex.hpp"
#include "core/time.hpp"

#include <algorithm>

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

// Each test gets a fresh vault created through the binary itself.
class CitizenshipCli : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    root = vault;
    run_options.cwd = dir;
    run_options.timeout_seconds = 60;
    auto created = vesk({"project", "new", "p"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    playbook = root / "p" / "playbook";
  }

  // Run a command that must succeed with nothing on standard error; return standard output.
  std::string ok(const std::vector<std::string>& args) {
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Run a checklist that must succeed; it reports on standard error only.
  void checklist_ok(std::vector<std::string> args) {
    args.insert(args.begin(), {"citizenship", "checklist"});
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("citizenship checklist: pathway=", 0), 0u) << r.err;
  }
  // Run a command that must fail with status 1 and exactly this message.
  void fails(const std::vector<std::string>& args, const std::string& message) {
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "");
  }
  core::Json plan() const { return core::read_json_file(playbook / "citizenship-plan.json"); }
  // Without facts the gate is not assessed: a red flag, the open questions counted, the disclaimer said.
  std::string summary() const {
    auto stale = legal_stale_warning();
    return (stale ? "WARNING: " + *stale + "\n" : std::string()) +
           "citizenship checklist: pathway=JS_ADMIN_CONSULATE (art. 3-bis not yet assessed) red_flags=1 "
           "open_questions=10 \u2192 " +
           (playbook / "CITIZENSHIP.md").string() + "\n  json: " + (playbook / "citizenship-plan.json").string() +
           "\n  " + triage_disclaimer() + "\n";
  }

  fs::path root;
  fs::path playbook;
};

std::string status_line(const std::string& id, const std::string& status, const std::string& title) {
  return id + std::string(32 - id.size(), ' ') + "  " + status + std::string(18 - status.size(), ' ') + "  " + title +
         "\n";
}

}  // namespace

TEST_F(CitizenshipCli, PathwaysListsTextAndJson) {
  EXPECT_EQ(ok({"citizenship", "pathways"}),
            "BIRTH_REG_ABROAD          birth           Register foreign birth of child of recognized Italian\n"
            "JS_ADMIN_CONSULATE        admin           Jure sanguinis \u2014 administrative (consulate)\n"
            "JS_ADMIN_COMUNE           admin           Jure sanguinis \u2014 administrative (comune residency)\n"
            "JS_JUDICIAL_1948          judicial        Jure sanguinis \u2014 judicial (1948 / maternal)\n"
            "JS_JUDICIAL_MINOR         judicial        Jure sanguinis \u2014 judicial (Minor Issue)\n"
            "JS_JUDICIAL_QUARRO        judicial        Jure sanguinis \u2014 judicial (Law 74/2025 / pre-2025 "
            "safe-harbor)\n"
            "NAT_MARRIAGE              naturalization  Naturalization by marriage (Art. 5 Law 91/1992)\n"
            "NAT_RESIDENCY             naturalization  Naturalization by residency (Art. 9 Law 91/1992)\n");
  EXPECT_EQ(ok({"citizenship", "pathways", "--json"}), core::dump_json(list_pathways()));
}

TEST_F(CitizenshipCli, ChecklistWritesBothFilesAndReports) {
  auto r = vesk({"citizenship", "checklist", "--project", "p", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, summary());
  core::Json stored = plan();
  EXPECT_EQ(r.out, core::dump_json(stored));
  EXPECT_EQ(core::read_file(playbook / "citizenship-plan.json"), r.out);
  EXPECT_EQ(core::read_file(playbook / "CITIZENSHIP.md"), render_citizenship_markdown(stored));
  EXPECT_EQ(stored["triage"]["source"], "default_admin");
  EXPECT_EQ(stored["document_status"], core::Json::object());
  EXPECT_EQ(stored["documents"].size(), 19u);
  EXPECT_EQ(stored["planned"], core::local_date_today());
  // The file is pure ASCII: other characters are \u escapes.
  for (unsigned char c : r.out) ASSERT_LT(c, 0x80);

  auto quiet = vesk({"citizenship", "checklist", "--project", "p"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, summary());
}

TEST_F(CitizenshipCli, FactSwitchesSetFieldsAndQuarroFailIsInverted) {
  auto r = vesk({"citizenship", "checklist", "--project", "p", "--flag-quarro-fail", "--flag-appt-impossible",
                 "--no-flag-name-mismatch", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  core::Json triage = core::parse_json(r.out)["triage"];
  EXPECT_EQ(triage["facts"]["meets_quarro_parent_grandparent_exclusive_italian"], false);
  EXPECT_EQ(triage["facts"]["appointment_impossible_claim"], true);
  EXPECT_EQ(triage["facts"]["severe_name_mismatch"], false);
  EXPECT_TRUE(triage["facts"]["next_gen_minor_at_naturalization"].is_null());
  // Exception (c) failing alone does not close the gate: the other exceptions are still unknown.
  EXPECT_EQ(triage["pathway"], "JS_ADMIN_CONSULATE");
  EXPECT_EQ(triage["red_flags"].size(), 1u);
  EXPECT_EQ(triage["red_flags"][0]["code"], "ART_3BIS_UNSET");
  std::vector<std::string> soft;
  for (const auto& f : triage["soft_flags"]) soft.push_back(f["code"].get<std::string>());
  EXPECT_EQ(soft, (std::vector<std::string>{"SF_QUARRO_COSTITUZIONALE", "SF_APPT_IMPOSSIBLE", "SF_CASS_13818_HINT"}));
  EXPECT_NE(r.err.find("citizenship checklist: pathway=JS_ADMIN_CONSULATE (art. 3-bis not yet assessed) red_flags=1 "),
            std::string::npos);

  r = vesk({"citizenship", "checklist", "--project", "p", "--no-flag-quarro-fail", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  triage = core::parse_json(r.out)["triage"];
  EXPECT_EQ(triage["facts"]["meets_quarro_parent_grandparent_exclusive_italian"], true);
  // Exception (c) holding opens the gate on its own.
  EXPECT_EQ(triage["gate"]["state"], "open");
  EXPECT_EQ(triage["red_flags"], core::Json::array());
  EXPECT_EQ(triage["soft_flags"], core::Json::array());
  EXPECT_EQ(triage["pathway"], "JS_ADMIN_CONSULATE");
}

TEST_F(CitizenshipCli, FactsFileWinsOverSwitches) {
  core::write_file_atomic(dir / "facts.json", R"({"marriage_to_italian": true, "unknown_key": 1})");
  auto r = vesk({"citizenship", "checklist", "--project", "p", "--facts-json", (dir / "facts.json").string(),
                 "--flag-minor-issue", "--pathway", "NAT_RESIDENCY", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  core::Json triage = core::parse_json(r.out)["triage"];
  EXPECT_TRUE(triage["facts"]["next_gen_minor_at_naturalization"].is_null());
  EXPECT_EQ(triage["facts"]["marriage_to_italian"], true);
  EXPECT_FALSE(triage["facts"].contains("unknown_key"));
  EXPECT_EQ(triage["pathway"], "NAT_RESIDENCY");
  EXPECT_EQ(triage["source"], "override");

  r = vesk({"citizenship", "checklist", "--project", "p", "--facts-json", (dir / "facts.json").string(), "--json"});
  EXPECT_EQ(core::parse_json(r.out)["triage"]["source"], "marriage");
}

TEST_F(CitizenshipCli, BadInputFailsWithItsMessageAndWritesNothing) {
  core::write_file_atomic(dir / "list.json", "[true]");
  core::write_file_atomic(dir / "broken.json", "{\"a\": ");
  fails({"citizenship", "checklist", "--project", "p", "--facts-json", (dir / "list.json").string()},
        "--facts-json must contain a JSON object");
  auto broken = vesk({"citizenship", "checklist", "--project", "p", "--facts-json", (dir / "broken.json").string()});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("parse error"), std::string::npos) << broken.err;
  fails({"citizenship", "checklist", "--project", "p", "--facts-json", (dir / "missing.json").string()},
        "file not found: " + (dir / "missing.json").string());
  fails({"citizenship", "checklist", "--project", "q"}, "project not found: q" + root_note());
  fails({"citizenship", "status", "--project", "p"},
        "No citizenship plan yet \u2014 run `vesk citizenship checklist --project p` first");
  EXPECT_FALSE(fs::exists(playbook));

  // Values outside the choices are usage errors, refused before any handler runs.
  auto unknown = vesk({"citizenship", "checklist", "--project", "p", "--pathway", "JS_ADMIN"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("invalid choice: 'JS_ADMIN'"), std::string::npos) << unknown.err;
  EXPECT_EQ(vesk({"citizenship", "status", "--project", "p", "--doc", "US_DEATH", "--set", "lost"}).exit_code, 2);
  EXPECT_EQ(vesk({"citizenship"}).exit_code, 2);
  EXPECT_FALSE(fs::exists(playbook));

  checklist_ok({"--project", "p"});
  auto before = snapshot(root);
  fails({"citizenship", "status", "--project", "p", "--doc", "US_DEATH"}, "--doc requires --set <status>");
  fails({"citizenship", "status", "--project", "p", "--set", "received"}, "--set requires --doc <doc_id>");
  fails({"citizenship", "status", "--project", "p", "--doc", "FBI_BACKGROUND", "--set", "received"},
        "unknown doc_id 'FBI_BACKGROUND' for this pathway checklist");
  fails({"citizenship", "status", "--project", "p", "--doc", " ", "--set", "received"}, "doc_id required");
  EXPECT_EQ(snapshot(root), before);

  core::write_file_atomic(playbook / "citizenship-plan.json", "[]\n");
  before = snapshot(root);
  fails({"citizenship", "status", "--project", "p"}, "citizenship-plan.json must be a JSON object");
  fails({"citizenship", "status", "--project", "p", "--doc", "US_DEATH", "--set", "received"},
        "citizenship-plan.json must be a JSON object");
  core::write_file_atomic(playbook / "citizenship-plan.json", "{oops");
  before = snapshot(root);
  auto syntax = vesk({"citizenship", "status", "--project", "p", "--doc", "US_DEATH", "--set", "received"});
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_NE(syntax.err.find("parse error"), std::string::npos) << syntax.err;
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(CitizenshipCli, StatusSetsListsAndSurvivesRegeneration) {
  checklist_ok({"--project", "p"});
  const std::string today = core::local_date_today();

  std::string listing =
      ok({"citizenship", "status", "--project", "p", "--doc", "US_MARRIAGE", "--set", "ordered", "--note", "county"});
  EXPECT_NE(listing.find(status_line("US_MARRIAGE", "requested", "US marriage certificate (long-form)")),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.rfind(status_line("RESEARCH_ANTENATI", "identified", "Antenati / FamilySearch research images"), 0),
            0u);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 19);
  EXPECT_EQ(plan()["document_status"]["US_MARRIAGE"],
            core::Json({{"status", "requested"}, {"updated", today}, {"note", "county"}}));
  std::string markdown = core::read_file(playbook / "CITIZENSHIP.md");
  EXPECT_NE(markdown.find("| `US_MARRIAGE` | requested | required | yes | consular_certified | yes |\n"),
            std::string::npos);
  EXPECT_NE(markdown.find("- Status: **requested**\n- Status note: county\n- Status updated: " + today + "\n"),
            std::string::npos);

  // Listing with --json applies statuses but leaves both files as they were.
  core::Json hand = plan();
  hand["document_status"]["US_DEATH"] = "filed";
  core::write_file_atomic(playbook / "citizenship-plan.json", core::dump_json(hand));
  auto before = snapshot(root);
  core::Json shown = core::parse_json(ok({"citizenship", "status", "--project", "p", "--json"}));
  EXPECT_EQ(snapshot(root), before);
  EXPECT_EQ(shown["document_status"]["US_DEATH"], "filed");
  for (const auto& row : shown["documents"]) {
    if (row["doc_id"] == "US_DEATH") {
      EXPECT_EQ(row["status"], "under_review");
    }
  }
  EXPECT_NE(ok({"citizenship", "status", "--project", "p"})
                .find(status_line("US_DEATH", "under_review", "US death certificate (long-form)")),
            std::string::npos);

  // A new pathway keeps every recorded status.
  auto r = vesk({"citizenship", "checklist", "--project", "p", "--pathway", "JS_JUDICIAL_MINOR"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  core::Json judicial = plan();
  EXPECT_EQ(judicial["document_status"]["US_MARRIAGE"]["status"], "requested");
  EXPECT_EQ(judicial["document_status"]["US_DEATH"],
            core::Json({{"status", "under_review"}, {"updated", ""}, {"note", ""}}));
  EXPECT_EQ(judicial["documents"].size(), 8u);
  EXPECT_EQ(judicial["stages"].size(), 8u);
  EXPECT_EQ(judicial["stages"][6]["title"], "Judicial filing with Italian counsel");
  std::string rows = ok({"citizenship", "status", "--project", "p"});
  EXPECT_NE(rows.find(status_line("US_MARRIAGE", "requested", "US marriage certificate (long-form)")),
            std::string::npos);
  EXPECT_EQ(rows.find("US_DEATH"), std::string::npos);
}

TEST_F(CitizenshipCli, FromFindAttachesTheSubjectsAndKeepsThem) {
  fs::create_directories(playbook);
  core::write_file_atomic(playbook / "find-plan.json",
                          R"({"planned": "2026-04-30", "subjects": [{"person": {"name": "Anna Esempio",
                              "place": "Lucca", "birth_year": 1908}}]})");
  checklist_ok({"--project", "p", "--from-find"});
  core::Json context = plan()["find_context"];
  EXPECT_EQ(context["subject_count"], 1);
  EXPECT_NE(core::read_file(playbook / "CITIZENSHIP.md")
                .find("## From Find plan\n\nFrom `vesk find plan` \u2014 use comune here when ordering *copie "
                      "integrali*. Research scans \u2260 filing-grade.\n\n- **Anna Esempio** \u2014 place `Lucca` "
                      "\u00b7 year `1908`\n\n"),
            std::string::npos);

  fs::remove(playbook / "find-plan.json");
  checklist_ok({"--project", "p", "--from-find"});
  EXPECT_EQ(plan()["find_context"], context);
}

// A damaged plan still holds the statuses recorded so far: regenerating keeps it beside the new plan, byte for
// byte, and says where; a second damage in the same second gets a name of its own.
TEST_F(CitizenshipCli, ADamagedPlanIsKeptBesideTheFreshOne) {
  checklist_ok({"--project", "p"});
  ok({"citizenship", "status", "--project", "p", "--doc", "US_MARRIAGE", "--set", "ordered"});
  const fs::path file = playbook / "citizenship-plan.json";
  const std::string whole = core::read_file(file);
  const std::vector<std::string> damages = {whole.substr(0, whole.size() / 2), "[1, 2]",
                                            std::string(50000, '[') + std::string(50000, ']')};
  std::vector<fs::path> kept;
  for (const auto& damaged : damages) {
    core::write_file_atomic(file, damaged);
    auto r = vesk({"citizenship", "checklist", "--project", "p"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string prefix = "citizenship checklist: " + file.string() + " could not be read (";
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    const std::string marker = "); kept it as ";
    const size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t end = r.err.find(" and wrote a fresh plan\n", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    const fs::path aside(r.err.substr(at + marker.size(), end - at - marker.size()));
    EXPECT_EQ(aside.parent_path(), playbook);
    static const core::Regex KEPT_NAME(R"(^citizenship-plan\.json\.damaged-\d{8}T\d{6}Z(-\d+)?$)");
    EXPECT_TRUE(KEPT_NAME.search(aside.filename().string())) << aside;
    EXPECT_EQ(core::read_file(aside), damaged);
    EXPECT_EQ(std::find(kept.begin(), kept.end(), aside), kept.end()) << "a kept copy was replaced";
    kept.push_back(aside);
    EXPECT_EQ(r.err.substr(end + 24), summary());
    EXPECT_EQ(plan()["document_status"], core::Json::object());
  }
  for (const auto& aside : kept) EXPECT_TRUE(fs::exists(aside)) << aside;
  // A readable plan is carried over as before, and nothing more is set aside.
  ok({"citizenship", "status", "--project", "p", "--doc", "US_MARRIAGE", "--set", "ordered"});
  checklist_ok({"--project", "p"});
  EXPECT_EQ(plan()["document_status"]["US_MARRIAGE"]["status"], "requested");
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(playbook)) {
    copies += entry.path().filename().string().find(".damaged-") != std::string::npos;
  }
  EXPECT_EQ(copies, damages.size());
}
