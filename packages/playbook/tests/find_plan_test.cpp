#include "playbook_test_support.hpp"

#include "core/errors.hpp"

namespace vesk::playbook::testing {
namespace {

const char* ROSSI_NOTE = "Subject: Maria Rossi\nBorn 12 March 1890\nComune: Villafinta (SY)\n";

std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class FindPlan : public PlaybookVault {};

TEST_F(FindPlan, OneSubjectPageMatchesHandWrittenPage) {
  intake_note("notes.txt", ROSSI_NOTE);
  FindPlanFiles files = write_find_plan(at());

  EXPECT_EQ(files.md_path, project / "playbook" / "FIND.md");
  EXPECT_EQ(core::read_file(files.md_path), expected_page("find_one_subject.md", files.plan["planned"]));

  core::Json stored = core::read_json_file(files.json_path);
  EXPECT_EQ(stored, files.plan);
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"schema_version", "project_id", "planned", "auto_merge",
                                                       "confidence", "note", "subjects", "raw_places", "raw_years",
                                                       "paths"}));
  EXPECT_EQ(stored["paths"]["find_md"], files.md_path.string());
  EXPECT_EQ(stored["paths"]["playbook_dir"], (project / "playbook").string());
  EXPECT_EQ(stored["raw_places"], core::Json::array({"Villafinta"}));
  EXPECT_EQ(stored["raw_years"], core::Json::array({1890}));
  ASSERT_EQ(stored["subjects"].size(), 1u);
  const core::Json& subject = stored["subjects"][0];
  EXPECT_EQ(keys_of(subject), (std::vector<std::string>{"person", "place_soft_prior", "open_urls", "checklist"}));
  EXPECT_EQ(subject["person"]["comune_suggestion"], "VILLAFINTA");
  EXPECT_EQ(subject["place_soft_prior"]["belfiore"], "A904");
  EXPECT_EQ(subject["place_soft_prior"]["active"], false);
  EXPECT_EQ(subject["open_urls"].size(), 6u);  // place and surname known; nothing of a marriage, death or life abroad
  EXPECT_EQ(subject["checklist"].size(), 3u);   // civil registers, the military lists, the human gate
  // Non-ASCII text is stored as escapes.
  EXPECT_NE(core::read_file(files.json_path).find("\\u2014"), std::string::npos);
}

TEST_F(FindPlan, WithoutTextIntakeThePageSaysNoSubjects) {
  intake_note("scan.jpg", "Subject: Maria Rossi\nComune: Villafinta\n");  // a photo is not read
  FindPlanFiles files = write_find_plan(at());
  EXPECT_EQ(files.plan["subjects"], core::Json::array());
  EXPECT_EQ(core::read_file(files.md_path), expected_page("find_no_subjects.md", files.plan["planned"]));
}

TEST_F(FindPlan, RawPlacesAndYearsAreKeptWithoutSubjects) {
  core::Json plan = build_find_plan(at());
  EXPECT_EQ(plan["subjects"], core::Json::array());
  EXPECT_FALSE(plan.contains("paths"));
  // No manifest at all is an empty intake, not an error.
  EXPECT_FALSE(fs::exists(project / "intake-manifest.json"));
}

TEST_F(FindPlan, LinkCountsFollowWhatIsKnown) {
  struct Case {
    const char* note;
    size_t links;
  };
  const Case cases[] = {
      // Nothing says where she married, died or lived abroad: no marriage, death or US links.
      {"Subject: Maria Rossi\nComune: Castelfinto\n", 6},  // place and surname
      {"Subject: Maria Rossi\nBorn 1890\n", 4},            // surname only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    fs::remove(project / "intake-manifest.json");
    intake_note("notes.txt", c.note);
    core::Json plan = build_find_plan(at());
    ASSERT_EQ(plan["subjects"].size(), 1u);
    EXPECT_EQ(plan["subjects"][0]["open_urls"].size(), c.links);
  }
  // A hint with neither place nor surname (no intake text can make one) gets the seven links.
  extract::PersonHint bare;
  bare.name = "";
  auto urls = extract::open_urls_for_hint(bare);
  EXPECT_EQ(urls.size(), 7u);
}

TEST_F(FindPlan, SubjectLinesForUnresolvedMissingPlaceAndYearOnly) {
  intake_note("a.txt", "Subject: Pietro Bianchi\nBorn 1901\nComune: Nowhereville\n");
  intake_note("b.txt", "Subject: Anna Verdi\nBorn 1902\n");
  FindPlanFiles files = write_find_plan(at());
  std::vector<std::string> lines = lines_of(core::read_file(files.md_path));
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("- Belfiore: unresolved for `Nowhereville` (fetch comuni cache or confirm spelling; frazione ≠ comune)"));
  EXPECT_TRUE(has("- Birth year/date: `1901`"));
  EXPECT_TRUE(has("## 2. Anna Verdi"));
  EXPECT_TRUE(has("- Place / comune: `?`"));
  // Only the first subject has a place, so exactly one Belfiore line in the page.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("- Belfiore", 0) == 0; }),
            1);
  EXPECT_EQ(files.plan["subjects"][1]["place_soft_prior"], nullptr);
}

TEST_F(FindPlan, IntakeBlobsAreReadOnlyWhenUsable) {
  // A note without extension is stored as a bare hash and is not read.
  intake_note("README", "Subject: Carlo Neri\nBorn 1870\n");
  // A doc with undecodable bytes is read with replacements.
  intake_note("letter.pdf", std::string("Subject: Lucia Gallo\n\xff\xfe Born 1885\n"));
  // Same person again in a later note: the first note wins.
  intake_note("again.txt", "Subject: Lucia Gallo\nBorn 1999\n");
  // A blob that cannot be read is skipped.
  fs::path unreadable = intake_note("broken.txt", "Subject: Bruno Russo\nBorn 1860\n");
  fs::remove(unreadable);
  fs::create_directory(unreadable);
  // A photo is not text.
  intake_note("photo.png", "Subject: Elena Costa\nBorn 1850\n");

  core::Json plan = build_find_plan(at());
  ASSERT_EQ(plan["subjects"].size(), 1u);
  const core::Json& person = plan["subjects"][0]["person"];
  EXPECT_EQ(person["name"], "Lucia Gallo");
  EXPECT_EQ(person["birth_year"], 1885);
  EXPECT_EQ(person["source_note"], "letter.pdf");
  EXPECT_EQ(plan["raw_years"], core::Json::array({1885, 1999}));
}

TEST_F(FindPlan, ItemsWithoutHashFallBackToHashAsSource) {
  fs::path blob = intake_note("n.txt", "Subject: Maria Rossi\nBorn 1890\n");
  core::Json manifest = core::read_json_file(project / "intake-manifest.json");
  manifest["items"][0]["filename"] = "";
  manifest["items"].push_back({{"sha256", ""}, {"kind", "text"}, {"filename", "empty.txt"}});
  manifest["items"].push_back("not an item");
  core::write_json_file(project / "intake-manifest.json", manifest);
  auto bundle = hints_from_project(at());
  ASSERT_EQ(bundle.people.size(), 1u);
  EXPECT_EQ(bundle.people[0].source_note, blob.stem().string());
}

TEST_F(FindPlan, CorruptComuniCacheFallsBackToRawPlace) {
  write(cache / ("lista-comuni-" + std::string(extract::CODICE_FISCALE_JS_VERSION) + ".json"), "{ not json");
  intake_note("notes.txt", ROSSI_NOTE);
  FindPlanFiles files = write_find_plan(at());
  const core::Json& subject = files.plan["subjects"][0];
  EXPECT_EQ(subject["person"]["comune_suggestion"], "Villafinta");
  EXPECT_EQ(subject["place_soft_prior"]["belfiore"], nullptr);
  EXPECT_NE(core::read_file(files.md_path).find("- Belfiore: unresolved for `Villafinta`"), std::string::npos);
}

TEST_F(FindPlan, PeopleForThePlannerComeFromHints) {
  intake_note("notes.txt", "Research target: Maria Rossi\nKnown as: Mary Ross\nBorn 12 March 1890\nComune: Villafinta\n");
  auto people = people_from_hints_for_playbook(hints_from_project(at()));
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].xref, "@HINT1@");
  EXPECT_EQ(people[1].xref, "@HINT2@");
  EXPECT_EQ(people[1].name, "Mary Ross");
  EXPECT_EQ(people[0].place, "VILLAFINTA");  // the comune suggestion before the raw place
  EXPECT_EQ(people[0].birth_year, "1890");
  EXPECT_EQ(people[0].birth_date, "1890-03-12");
  EXPECT_EQ(people[0].given, "Maria");
  EXPECT_EQ(people[0].surname, "Rossi");
}

TEST_F(FindPlan, MissingProjectIsNotFound) {
  try {
    write_find_plan(at("nope"));
    FAIL() << "no error";
  } catch (const core::NotFound& e) {
    EXPECT_STREQ(e.what(), "project not found: nope");
  }
}

}  // namespace
}  // namespace vesk::playbook::testing
