// The find plan and the task list built from the tree alone, through the real program: the applicant's line leads,
// names become aliases, register links carry the years of their own events, and Italian-archive tasks go only to
// places in Italy. The hand-written trees are the citizenship package's cases; places are judged with a small
// comuni list, so a bare "Calitri" counts as Italian.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/cli_support.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

const fs::path SOURCE = VESK_SOURCE_DIR;
const fs::path CASES = SOURCE / "packages/citizenship/tests/data";

class LinePlan : public vesk::testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    cache = use_comuni_cache(CASES / "comuni.json");
  }

  core::ProcessResult run(std::vector<std::string> args) { return vesk(std::move(args)); }

  // Project "p" holding a tree, with its applicant recorded; no intake note.
  void tree_case(const fs::path& ged, const std::string& applicant) {
    ok({"project", "new", "p"});
    ok({"truth", "import", ged.string(), "--project", "p"});
    ok({"citizenship", "applicant", "--project", "p", applicant});
  }

  core::Json find_plan() { return ok_json({"find", "plan", "--project", "p"}); }
  core::Json tasks(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"playbook", "plan", "--project", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ok_json(args);
  }
  fs::path tasks_dir() const { return vault / "p/playbook/tasks"; }

  fs::path cache;
};

std::string url_labelled(const core::Json& subject, const std::string& label) {
  for (const auto& u : subject["open_urls"])
    if (u["label"] == label) return u["url"].get<std::string>();
  ADD_FAILURE() << "no link " << label;
  return {};
}

// portal -> the people it has tasks for
std::map<std::string, std::set<std::string>> portals_by_person(const core::Json& tasks) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& t : tasks) out[t["portal"].get<std::string>()].insert(t["person_refs"][0].get<std::string>());
  return out;
}

const core::Json& antenati_task_of(const core::Json& tasks, const std::string& xref) {
  for (const auto& t : tasks)
    if (t["portal"] == "antenati" && t["person_refs"][0] == xref) return t;
  static const core::Json none;
  ADD_FAILURE() << "no antenati task for " << xref;
  return none;
}

std::set<std::string> task_files(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("task_", 0) == 0) out.insert(e.path().filename().string());
  return out;
}

TEST_F(LinePlan, SubjectsComeFromTheLineWithAliasesAndTheYearsOfEachEvent) {
  tree_case(CASES / "naturalised_first.ged", "@I5@");
  core::Json plan = find_plan();
  const core::Json& subjects = plan["subjects"];
  ASSERT_EQ(subjects.size(), 3u) << "the line's three people, the other spelling not a fourth";
  const core::Json& ancestor = subjects[0]["person"];
  EXPECT_EQ(ancestor["xref"], "@I1@");
  EXPECT_EQ(ancestor["name"], "Giovanni Ferri");
  EXPECT_EQ(ancestor["aliases"], core::Json::array({"John Ferri"}));
  EXPECT_EQ(ancestor["comune_suggestion"], "CALITRI");
  EXPECT_EQ(ancestor["birth_date"], "1880-05-04");
  EXPECT_EQ(ancestor["marriage_year"], "1908");
  EXPECT_EQ(ancestor["death_year"], "1950");
  EXPECT_EQ(subjects[1]["person"]["xref"], "@I3@");
  EXPECT_EQ(subjects[2]["person"]["xref"], "@I5@");

  // Each register link comes from its own event: the birth in Calitri in 1880; the marriage and the death were
  // in Pittsburgh, so no Italian register is offered for them.
  std::string births = url_labelled(subjects[0], "Antenati registry \u2014 Nati (primary)");
  EXPECT_NE(births.find("anno=1880"), std::string::npos) << births;
  for (const auto& u : subjects[0]["open_urls"]) {
    EXPECT_NE(u["label"], "Antenati registry \u2014 Matrimoni");
    EXPECT_NE(u["label"], "Antenati registry \u2014 Morti");
  }

  // A subject born abroad gets no Italian register links and no comune made up from the first part of the place.
  const core::Json& abroad = subjects[1];
  EXPECT_EQ(abroad["person"]["comune_suggestion"], nullptr);
  EXPECT_EQ(abroad["person"]["place"], "Pittsburgh, Pennsylvania, USA");
  EXPECT_EQ(abroad["place_soft_prior"], nullptr);
  for (const auto& u : abroad["open_urls"])
    EXPECT_EQ(u["label"].get<std::string>().rfind("Antenati registry", 0), std::string::npos) << u["label"];
  EXPECT_FALSE(url_labelled(abroad, "FamilySearch person search").empty());

  std::string page = core::read_file(vault / "p/playbook/FIND.md");
  EXPECT_NE(page.find("## 1. Giovanni Ferri"), std::string::npos);
  EXPECT_EQ(page.find("No subjects parsed"), std::string::npos);
}

TEST_F(LinePlan, ItalianArchiveTasksOnlyForItalianComuniWithComuneAndProvince) {
  struct Case {
    std::string ged;
    std::string ancestor;
    std::string comune;
    std::set<std::string> abroad;  // people born outside Italy
  };
  // Only the line is planned (the applicant, born 1970, may be living and is left out unless named).
  const std::vector<Case> cases = {
      {"naturalised_first.ged", "@I1@", "CALITRI", {"@I3@"}},
      {"through_a_woman.ged", "@I1@", "TEORA", {"@I3@"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ged);
    fs::remove_all(vault);
    tree_case(CASES / c.ged, "@I5@");
    core::Json planned = tasks();
    ASSERT_TRUE(planned.is_array());
    // The line leads, the Italian-born ancestor first.
    EXPECT_EQ(planned[0]["person_refs"][0], c.ancestor);
    auto by_portal = portals_by_person(planned);
    EXPECT_EQ(by_portal["antenati"], std::set<std::string>{c.ancestor});
    for (const auto& xref : c.abroad) EXPECT_TRUE(by_portal["fs"].count(xref)) << xref;
    const core::Json& query = antenati_task_of(planned, c.ancestor)["query"];
    EXPECT_EQ(query["comune"], c.comune);
    EXPECT_EQ(query["province"], "AV");
    // The task files on disk are what was printed.
    EXPECT_EQ(task_files(tasks_dir()).size(), planned.size());
  }
}

TEST_F(LinePlan, WithOnlyTheSyntheticRowsNoRealPlaceIsRuledOutOfItaly) {
  // The invented rows know no real comune, so they must not take the Antenati tasks away from a real one.
  fs::remove(cache / "lista-comuni-2.3.23.json");
  tree_case(CASES / "naturalised_first.ged", "@I5@");
  auto by_portal = portals_by_person(tasks());
  EXPECT_TRUE(by_portal["antenati"].count("@I1@"));
  // Nor can they make a bare comune name Italian: the line then finds no Italian-born ancestor.
  core::Json line = ok_json({"citizenship", "line", "--project", "p"});
  EXPECT_EQ(line["line"]["italian_ancestor_found"], false);
}

TEST_F(LinePlan, PlanningAgainKeepsIdsAndStateAndDropsWhatIsNoLongerPlanned) {
  tree_case(CASES / "through_a_woman.ged", "@I5@");
  core::Json first = tasks();
  std::vector<std::string> ids;
  for (const auto& t : first) ids.push_back(t["task_id"].get<std::string>());
  const std::string fs_id = ids[0].rfind("task_fs_", 0) == 0 ? ids[0] : ids[1];
  ASSERT_EQ(fs_id.rfind("task_fs_", 0), 0u);

  // A portal run's state in a task file survives the next plan.
  fs::path file = tasks_dir() / (fs_id + ".json");
  core::Json body = core::read_json_file(file);
  body["state"] = {{"status", "done"}, {"records_seen", 3}};
  core::write_json_file(file, body);

  core::Json again = tasks();
  std::vector<std::string> ids_again;
  for (const auto& t : again) ids_again.push_back(t["task_id"].get<std::string>());
  EXPECT_EQ(ids_again, ids);
  EXPECT_EQ(core::read_json_file(file)["state"]["records_seen"], 3);

  // Planning only family-search tasks removes the others from the folder, and keeps the state.
  core::Json narrowed = tasks({"--portals", "fs"});
  std::set<std::string> expected;
  for (const auto& t : narrowed) {
    EXPECT_EQ(t["portal"], "fs");
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), t["task_id"].get<std::string>()) != ids.end());
    expected.insert(t["task_id"].get<std::string>() + ".json");
  }
  EXPECT_EQ(task_files(tasks_dir()), expected);
  EXPECT_EQ(core::read_json_file(file)["state"]["status"], "done");
}

TEST_F(LinePlan, AnItalianProseNoteAddsItsSubjectAfterTheLine) {
  tree_case(CASES / "naturalised_first.ged", "@I5@");
  fs::path note = dir / "appunti.txt";
  core::write_file_atomic(note, "Appunti della famiglia.\nGiuseppe Ferri nato il 19 novembre 1926 a Calitri.\n");
  ok({"intake", "add", note.string(), "--project", "p"});
  core::Json plan = find_plan();
  ASSERT_EQ(plan["subjects"].size(), 4u);
  EXPECT_EQ(plan["subjects"][0]["person"]["xref"], "@I1@");
  const core::Json& added = plan["subjects"][3]["person"];
  EXPECT_EQ(added["name"], "Giuseppe Ferri");
  EXPECT_EQ(added["birth_date"], "1926-11-19");
  EXPECT_EQ(added["place"], "Calitri");
}

TEST_F(LinePlan, TheDemoTreeAloneGivesTheImmigrantFirst) {
  tree_case(SOURCE / "fixtures/rossi/family.ged", "@I6@");
  core::Json plan = find_plan();
  ASSERT_EQ(plan["subjects"].size(), 3u);
  const core::Json& marco = plan["subjects"][0]["person"];
  EXPECT_EQ(marco["name"], "Marco Rossi");
  EXPECT_EQ(marco["comune_suggestion"], "CALITRI");
  EXPECT_EQ(marco["marriage_year"], "1928");
  EXPECT_EQ(marco["death_year"], "1975");
  core::Json planned = tasks();
  EXPECT_EQ(planned[0]["person_refs"][0], "@I1@");
  auto by_portal = portals_by_person(planned);
  // Marco and his parents were born in Calitri; Joseph and Linda in Boston.
  EXPECT_TRUE(by_portal["antenati"].count("@I1@"));
  EXPECT_FALSE(by_portal["antenati"].count("@I5@"));
  EXPECT_FALSE(by_portal["antenati"].count("@I6@"));
  EXPECT_EQ(antenati_task_of(planned, "@I1@")["query"]["province"], "AV");
}

}  // namespace
