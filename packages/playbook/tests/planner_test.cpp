#include "playbook_test_support.hpp"

#include "core/errors.hpp"
#include "core/regex.hpp"

namespace vesk::playbook::testing {
namespace {

std::vector<std::string> portals_of(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.portal);
  return out;
}

TEST(ScrapeIndividuals, NamesPlacesAndYears) {
  struct Case {
    const char* label;
    std::string record;
    std::string name, given, surname, place, year;
  };
  const Case cases[] = {
      {"slashed surname after two given names", "1 NAME Maria Grazia /Rossi/\n", "Maria Grazia Rossi", "Maria Grazia",
       "Rossi", "", ""},
      {"three words without slashes", "1 NAME Maria Grazia Rossi\n", "Maria Grazia Rossi", "Maria Grazia", "Rossi", "",
       ""},
      {"one word", "1 NAME Maria\n", "Maria", "Maria", "", "", ""},
      {"surname only between slashes", "1 NAME /Rossi/\n", "Rossi", "", "Rossi", "", ""},
      {"no NAME line", "1 SEX F\n", "Unknown", "Unknown", "", "", ""},
      {"birth without place, death with place", "1 NAME A /B/\n1 BIRT\n2 DATE 1890\n1 DEAT\n2 PLAC Napoli\n", "A B",
       "A", "B", "Napoli", "1890"},
      {"place before the birth only", "1 NAME A /B/\n1 RESI\n2 PLAC Roma\n1 BIRT\n2 DATE 1 JAN 1900\n", "A B", "A",
       "B", "Roma", "1900"},
      {"qualified date", "1 NAME A /B/\n1 BIRT\n2 DATE ABT 1875\n2 PLAC  Bari , Italy  \n", "A B", "A", "B",
       "Bari , Italy", "1875"},
      {"BEF qualifier", "1 NAME A /B/\n1 BIRT\n2 DATE BEF 12 MAR 1701\n", "A B", "A", "B", "", "1701"},
      {"year out of range", "1 NAME A /B/\n1 BIRT\n2 DATE 1550\n", "A B", "A", "B", "", ""},
      {"date before the birth is not the birth", "1 NAME A /B/\n1 MARR\n2 DATE 1920\n1 BIRT\n", "A B", "A", "B", "",
       ""},
      {"indented lines", "  1 NAME A /B/\n  1 BIRT\n    2 DATE 1890\n    2 PLAC  Pisa \n", "A B", "A", "B", "Pisa",
       "1890"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto people = scrape_individuals("0 HEAD\n0 @I7@ INDI\r\n" + c.record + "0 TRLR\n");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].xref, "@I7@");
    EXPECT_EQ(people[0].name, c.name);
    EXPECT_EQ(people[0].given, c.given);
    EXPECT_EQ(people[0].surname, c.surname);
    EXPECT_EQ(people[0].place, c.place);
    EXPECT_EQ(people[0].birth_year, c.year);
    EXPECT_EQ(people[0].birth_date, "");
  }
}

TEST(ScrapeIndividuals, OnlyPlainIndividualRecordsAreSeen) {
  std::string text =
      "0 HEAD\n0 @P1@ INDI\n1 NAME Other /Shape/\n0 @I2@ INDIVIDUAL\n1 NAME Long /Tag/\n0 @I3@ INDI  \n"
      "1 NAME Kept /One/\n0 @F1@ FAM\n0 @I10@ INDI\n1 NAME Second /Two/\n";
  auto people = scrape_individuals(text);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].xref, "@I3@");
  EXPECT_EQ(people[0].name, "Kept One");
  EXPECT_EQ(people[1].xref, "@I10@");
  EXPECT_TRUE(scrape_individuals("").empty());
}

TEST(PortalFilter, RequestedListsMapToAllowedPortals) {
  using L = std::vector<std::string>;
  const L all = {"fs", "antenati", "ancestry", "htr"};
  struct Case {
    std::optional<L> requested;
    L allowed;
  };
  const Case cases[] = {
      {std::nullopt, all},        {L{"cassette"}, all},          {L{"cassettes"}, all},
      {L{"bogus", "web"}, all},   {L{}, all},                    {L{"htr", "fs"}, L{"fs", "htr"}},
      {L{"antenati"}, {"antenati"}}, {L{"cassette", "fs"}, L{"fs"}}, {L{"FS"}, all},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_portals(c.requested), c.allowed);
  EXPECT_EQ(split_comma_list(" fs, ,antenati ,,"), (L{"fs", "antenati"}));
  EXPECT_EQ(split_comma_list(""), L{});
}

class Planner : public PlaybookVault {};

TEST_F(Planner, EmptyProjectPlansThePlaceholder) {
  auto tasks = plan_tasks(at());
  EXPECT_EQ(portals_of(tasks), (std::vector<std::string>{"fs", "ancestry", "htr"}));
  static const core::Regex id_form("^task_(fs|anc|htr)_[0-9a-f]{8}$");
  for (const auto& t : tasks) {
    EXPECT_TRUE(id_form.full_match(t.task_id)) << t.task_id;
    EXPECT_EQ(t.person_refs, std::vector<std::string>{"@UNKNOWN@"});
    EXPECT_EQ(t.budget.max_requests, 5);
    EXPECT_EQ(t.budget.max_minutes, 10);
    EXPECT_EQ(t.output_dir, "inbox/evidence");
    EXPECT_EQ(t.query["name"], "Unknown");
  }
  EXPECT_EQ(tasks[0].query["birth_year"], nullptr);
  EXPECT_EQ(tasks[0].query["comune_suggestion"], nullptr);
  // Planning writes nothing.
  EXPECT_FALSE(fs::exists(project / "playbook"));
  // Antenati alone has nothing to plan for such a person.
  EXPECT_TRUE(plan_tasks(at(), std::vector<std::string>{"antenati"}).empty());
}

TEST_F(Planner, TreeOfSevenPlansTheFirstFive) {
  write(truth_ged(), tree_with(7));
  auto tasks = plan_tasks(at());
  ASSERT_EQ(tasks.size(), 20u);
  std::vector<std::string> refs;
  for (size_t i = 0; i < tasks.size(); i += 4) {
    EXPECT_EQ(portals_of({tasks.begin() + i, tasks.begin() + i + 4}),
              (std::vector<std::string>{"fs", "antenati", "ancestry", "htr"}));
    refs.push_back(tasks[i].person_refs.at(0));
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"@I1@", "@I2@", "@I3@", "@I4@", "@I5@"}));
}

TEST_F(Planner, QueriesCarryTheLadderAndTheirLinks) {
  write(truth_ged(), tree_with(1));
  auto tasks = plan_tasks(at());
  ASSERT_EQ(tasks.size(), 4u);
  const core::Json& fs_q = tasks[0].query;
  core::Json expected_fs = core::Json::parse(R"({"name":"Given1 Rossi","place_hint":"Castelfinto, SY",
      "comune_suggestion":"CASTELFINTO","birth_year":1881,"ladder":"civil_index"})");
  expected_fs["open_urls"] = fs_q["open_urls"];
  EXPECT_EQ(core::dump_json(fs_q), core::dump_json(expected_fs));
  // Birth register, fulltext, nominative, FamilySearch search and catalogue, surname map: nothing is known of a
  // marriage, a death or a life abroad, so no links for those.
  EXPECT_EQ(fs_q["open_urls"].size(), 6u);

  const core::Json& ant = tasks[1].query;
  EXPECT_EQ(ant["place"], "Castelfinto, SY");
  EXPECT_EQ(ant["iiif_local_only"], true);
  EXPECT_EQ(ant["ladder"], "stato_civile");
  ASSERT_EQ(ant["open_urls"].size(), 2u);  // the birth register and the fulltext fallback
  for (const auto& u : ant["open_urls"]) EXPECT_EQ(u["ladder"], "stato_civile");

  const core::Json& anc = tasks[2].query;
  EXPECT_EQ(anc["no_train"], true);
  EXPECT_EQ(anc["ladder"], "us_census_staging");
  EXPECT_FALSE(anc.contains("comune_suggestion"));
  // The country is unknown without the comuni list, so the US task stays, but no US event gives it links.
  ASSERT_EQ(anc["open_urls"].size(), 0u);
  for (const auto& u : anc["open_urls"]) EXPECT_EQ(u["ladder"].get<std::string>().rfind("us", 0), 0u);

  EXPECT_EQ(tasks[3].query, core::Json::parse(R"({"name":"Given1 Rossi","ladder":"act_image_htr","no_llm_nas":true})"));
}

TEST_F(Planner, YearWithoutPlaceStillPlansAntenati) {
  write(truth_ged(), "0 @I1@ INDI\n1 NAME Solo\n1 BIRT\n2 DATE 1890\n");
  auto tasks = plan_tasks(at(), std::vector<std::string>{"antenati"});
  ASSERT_EQ(tasks.size(), 1u);
  // The surname comes from the last word of the name, so the fulltext link is the civil one.
  ASSERT_EQ(tasks[0].query["open_urls"].size(), 1u);
  EXPECT_EQ(tasks[0].query["open_urls"][0]["label"], "Antenati fulltext (no comune yet)");
  EXPECT_EQ(tasks[0].query["place"], "");
  EXPECT_EQ(tasks[0].query["birth_year"], 1890);
}

TEST_F(Planner, IntakeHintsStandInForAMissingTree) {
  intake_note("notes.txt", "Subject: Maria Rossi\nBorn 12 March 1890\nComune: Villafinta (SY)\n");
  auto tasks = plan_tasks(at());
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].person_refs, std::vector<std::string>{"@HINT1@"});
  EXPECT_EQ(tasks[0].query["place_hint"], "VILLAFINTA");
  EXPECT_EQ(tasks[0].query["birth_year"], 1890);
  // A tree with people wins over the intake.
  write(truth_ged(), tree_with(1));
  EXPECT_EQ(plan_tasks(at())[0].person_refs, std::vector<std::string>{"@I1@"});
}

TEST_F(Planner, BrokenIntakeAndComuniDataNeverFailPlanning) {
  intake_note("notes.txt", "Subject: Maria Rossi\nComune: Castelfinto\n");
  write(cache / ("lista-comuni-" + std::string(extract::CODICE_FISCALE_JS_VERSION) + ".json"), "[[1,2]]");
  auto tasks = plan_tasks(at());
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].query["comune_suggestion"], "Castelfinto");  // raw text when the data is unusable

  write(project / "intake-manifest.json", "{ broken");
  tasks = plan_tasks(at());
  EXPECT_EQ(portals_of(tasks), (std::vector<std::string>{"fs", "ancestry", "htr"}));
  EXPECT_EQ(tasks[0].person_refs, std::vector<std::string>{"@UNKNOWN@"});
}

TEST_F(Planner, InvalidUtf8InTheTreeIsReplaced) {
  write(truth_ged(), "0 @I1@ INDI\n1 NAME Mar\xed" " /Ross\xed/\n1 BIRT\n2 PLAC Bar\xed\n");
  auto tasks = plan_tasks(at(), std::vector<std::string>{"fs"});
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].query["name"], "Mar\xef\xbf\xbd Ross\xef\xbf\xbd");
  EXPECT_NO_THROW(core::dump_json(tasks[0].to_json()));
}

TEST_F(Planner, TaskFilesAndManifest) {
  auto first = plan_tasks(at());
  auto paths = write_task_files(at(), first);
  ASSERT_EQ(paths.size(), 3u);
  fs::path tasks_dir = project / "playbook" / "tasks";
  EXPECT_EQ(paths[0], tasks_dir / (first[0].task_id + ".json"));
  std::string text = core::read_file(paths[2]);
  EXPECT_EQ(text, "{\n  \"task_id\": \"" + first[2].task_id +
                      "\",\n  \"portal\": \"htr\",\n  \"query\": {\n    \"name\": \"Unknown\",\n    \"ladder\": "
                      "\"act_image_htr\",\n    \"no_llm_nas\": true\n  },\n  \"person_refs\": [\n    \"@UNKNOWN@\"\n  "
                      "],\n  \"budget\": {\n    \"max_requests\": 5,\n    \"max_minutes\": 10\n  },\n  \"output_dir\": "
                      "\"inbox/evidence\"\n}\n");
  // Non-ASCII is escaped in task files (the placeholder's links are plain ASCII, so write one that is not).
  Task accented = first[0];
  accented.task_id = "task_fs_0ddba11a";
  accented.query["name"] = "Niccol\u00f2 \u2014 Cefal\u00f9";
  fs::path accented_path = write_task_files(at(), {accented}).front();
  EXPECT_NE(core::read_file(accented_path).find("\\u2014"), std::string::npos);
  for (unsigned char c : core::read_file(accented_path)) EXPECT_LT(c, 0x80);
  write_task_files(at(), first);

  // Planning again finds the same tasks: a run's state in a task file stays, a task no longer planned goes.
  core::Json with_state = core::read_json_file(paths[0]);
  with_state["state"] = "done";
  core::write_json_file(paths[0], with_state);
  write(tasks_dir / "task_fs_0badc0de.json", "{}");
  auto second = plan_tasks(at());
  write_task_files(at(), second);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].task_id, second[i].task_id);
  core::Json manifest = core::read_json_file(tasks_dir / "manifest.json");
  EXPECT_EQ(manifest, (core::Json{{"project_id", "p"},
                                  {"planned", core::local_date_today()},
                                  {"task_ids", {second[0].task_id, second[1].task_id, second[2].task_id}}}));
  EXPECT_EQ(core::read_json_file(paths[0])["state"], "done");
  EXPECT_EQ(snapshot(tasks_dir).size(), 4u);  // the planned tasks and one manifest

  // A person who leaves the plan takes their tasks along.
  write(truth_ged(), tree_with(1));
  auto third = plan_tasks(at());
  write_task_files(at(), third);
  auto files = snapshot(tasks_dir);
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(files.count(first[0].task_id + ".json"), 0u);
}

TEST_F(Planner, MissingProjectIsNotFound) {
  EXPECT_THROW(plan_tasks(at("nope")), core::NotFound);
  EXPECT_THROW(write_task_files(at("nope"), {}), core::NotFound);
}

}  // namespace
}  // namespace vesk::playbook::testing
