// Research plans that fit each person's own countries and eras, through the real program, on hand-written trees:
// a line that settled in Brazil gets Brazilian records and no US ones, a post-war emigrant no WWI draft cards,
// the plan holds only the line and the people the operator named, and surname particles survive.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/cli_support.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

const fs::path DATA = fs::path(VESK_SOURCE_DIR) / "packages/playbook/tests/data";

class ResearchPlanCli : public vesk::testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    use_comuni_cache(DATA / "comuni.json");
  }
  void tree_case(const std::string& ged, const std::string& applicant) {
    ok({"project", "new", "p"});
    ok({"truth", "import", (DATA / ged).string(), "--project", "p"});
    ok({"citizenship", "applicant", "--project", "p", applicant});
  }
  const core::Json* subject(const core::Json& plan, const std::string& xref) {
    for (const auto& s : plan["subjects"])
      if (s["person"].value("xref", "") == xref) return &s;
    ADD_FAILURE() << "no subject " << xref;
    return nullptr;
  }
};

std::set<std::string> ladders(const core::Json& subject) {
  std::set<std::string> out;
  for (const auto& u : subject["open_urls"]) out.insert(u["ladder"].get<std::string>());
  return out;
}

std::string step_titles(const core::Json& subject) {
  std::string out;
  for (const auto& s : subject["checklist"]) out += s["title"].get<std::string>() + "\n";
  return out;
}

TEST_F(ResearchPlanCli, ABrazilianLineGetsBrazilianRecordsAndNoUsOnes) {
  tree_case("brazil_line.ged", "@I5@");
  core::Json plan = ok_json({"find", "plan", "--project", "p"});
  ASSERT_GE(plan["subjects"].size(), 2u);
  for (const auto& s : plan["subjects"]) {
    SCOPED_TRACE(s["person"]["name"].get<std::string>());
    for (const auto& ladder : ladders(s)) EXPECT_NE(ladder.rfind("us", 0), 0u) << ladder;
    EXPECT_EQ(step_titles(s).find("US hometown"), std::string::npos);
  }
  const core::Json* ancestor = subject(plan, "@I1@");
  ASSERT_TRUE(ancestor);
  // Born in a frazione of Roncade, read as Roncade; the Brazilian immigration records for the emigrant.
  EXPECT_EQ((*ancestor)["person"]["comune_suggestion"], "RONCADE");
  EXPECT_EQ((*ancestor)["person"]["place_reading"]["frazione"], "Biancade");
  EXPECT_EQ((*ancestor)["person"]["surname"], "De Bortoli");
  EXPECT_TRUE(ladders(*ancestor).count("br_immigration"));
  EXPECT_NE(step_titles(*ancestor).find("Brazilian immigration records"), std::string::npos);
  // The death in Brazil is no Italian register's: no Antenati Morti link.
  for (const auto& u : (*ancestor)["open_urls"]) EXPECT_NE(u["label"], "Antenati registry \u2014 Morti");
  bool civil_birth = false;
  for (const auto& u : (*ancestor)["open_urls"])
    if (u["label"] == "Antenati registry \u2014 Nati (primary)") {
      civil_birth = true;
      EXPECT_NE(u["url"].get<std::string>().find("localita=RONCADE"), std::string::npos) << u["url"];
    }
  EXPECT_TRUE(civil_birth);
  // The son born in Brazil: no Italian register for his birth.
  const core::Json* son = subject(plan, "@I3@");
  ASSERT_TRUE(son);
  EXPECT_FALSE(ladders(*son).count("stato_civile"));
  EXPECT_NE(step_titles(*son).find("Birth record in Brazil"), std::string::npos);

  std::string page = core::read_file(vault / "p/playbook/FIND.md");
  EXPECT_NE(page.find("- Place reading: comune RONCADE (TV), frazione Biancade"), std::string::npos);

  // No US-records task for anyone of this line.
  core::Json tasks = ok_json({"playbook", "plan", "--project", "p"});
  for (const auto& t : tasks) EXPECT_NE(t["portal"], "ancestry") << t["person_refs"][0];
}

TEST_F(ResearchPlanCli, APostWarEmigrantGetsNoWwiDraftAndNoMilitaryBackdoor) {
  tree_case("us_postwar.ged", "@I3@");
  core::Json plan = ok_json({"find", "plan", "--project", "p"});
  const core::Json* emigrant = subject(plan, "@I1@");
  ASSERT_TRUE(emigrant);
  for (const auto& u : (*emigrant)["open_urls"]) {
    EXPECT_EQ(u["label"].get<std::string>().find("WWI"), std::string::npos) << u["label"];
    EXPECT_EQ(u["label"].get<std::string>().find("WWII"), std::string::npos) << u["label"];
  }
  EXPECT_TRUE(ladders(*emigrant).count("us_naturalization"));
  EXPECT_TRUE(ladders(*emigrant).count("us_vitals")) << "a Brooklyn family gets the NYC indexes";
  std::string steps = step_titles(*emigrant);
  EXPECT_NE(steps.find("US hometown ladder"), std::string::npos);
  EXPECT_EQ(steps.find("Military backdoor"), std::string::npos) << "born 1925";
  for (const auto& s : (*emigrant)["checklist"])
    for (const auto& a : s["actions"]) EXPECT_EQ(a.get<std::string>().find("draft card"), std::string::npos) << a;
  EXPECT_EQ((*emigrant)["person"]["surname"], "Lo Russo");
  EXPECT_EQ((*emigrant)["person"]["comune_suggestion"], "CALITRI");
  // The marriage in Brooklyn gets no Italian marriage register.
  for (const auto& u : (*emigrant)["open_urls"]) EXPECT_NE(u["label"], "Antenati registry \u2014 Matrimoni");
}

TEST_F(ResearchPlanCli, PlansHoldTheLineAndTheNamedPeopleOnly) {
  tree_case("us_postwar.ged", "@I3@");
  auto people = [](const core::Json& tasks) {
    std::set<std::string> out;
    for (const auto& t : tasks) out.insert(t["person_refs"][0].get<std::string>());
    return out;
  };
  // The applicant may be living, the uncle is off the line: neither is planned unasked.
  core::ProcessResult first = vesk({"playbook", "plan", "--project", "p", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(people(core::parse_json(first.out)), (std::set<std::string>{"@I1@"}));
  EXPECT_NE(first.err.find("left out @I3@"), std::string::npos) << first.err;

  ok({"playbook", "plan", "--project", "p", "--add", "@I9@", "--add", "I3"});
  core::Json again = ok_json({"playbook", "plan", "--project", "p"});
  EXPECT_EQ(people(again), (std::set<std::string>{"@I1@", "@I3@", "@I9@"})) << "the additions are kept";
  core::Json log = ok_json({"audit", "log", "--project", "p", "--json"});
  EXPECT_NE(log.dump().find("playbook.person_added"), std::string::npos);

  core::ProcessResult missing = vesk({"playbook", "plan", "--project", "p", "--add", "@I77@"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("person not found: @I77@"), std::string::npos) << missing.err;
}

TEST_F(ResearchPlanCli, OneLineNotesParticlesAndAliasesAreRead) {
  ok({"project", "new", "p"});
  fs::path note = dir / "note.txt";
  core::write_file_atomic(note,
                          "Subject: Giovanni De Bortoli / Born: 3 May 1890 / Comune: Stevenà di Caneva, Pordenone\n"
                          "Known as: John De Bortoli\n");
  ok({"intake", "add", note.string(), "--project", "p"});
  core::Json plan = ok_json({"find", "plan", "--project", "p"});
  ASSERT_EQ(plan["subjects"].size(), 1u) << plan.dump(2);
  const core::Json& person = plan["subjects"][0]["person"];
  EXPECT_EQ(person["name"], "Giovanni De Bortoli");
  EXPECT_EQ(person["surname"], "De Bortoli");
  EXPECT_EQ(person["given"], "Giovanni");
  EXPECT_EQ(person["birth_date"], "1890-05-03");
  EXPECT_EQ(person["comune_suggestion"], "CANEVA");
  EXPECT_EQ(person["aliases"], core::Json::array({"John De Bortoli"}));
  bool kept = false;
  for (const auto& u : plan["subjects"][0]["open_urls"])
    kept = kept || u["url"].get<std::string>().find("De+Bortoli") != std::string::npos;
  EXPECT_TRUE(kept) << "the search links keep the particle";

  // The operator's pin shows in the plan.
  ok({"find", "place", "set", "--project", "p", "Stevenà di Caneva", "Pordenone"});
  plan = ok_json({"find", "plan", "--project", "p"});
  EXPECT_EQ(plan["subjects"][0]["person"]["comune_suggestion"], "PORDENONE");
  EXPECT_EQ(plan["subjects"][0]["person"]["place_reading"]["pinned"], true);
}

}  // namespace
