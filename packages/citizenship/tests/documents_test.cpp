// Certificates chosen per person by the country of each event, the tracker of where each stands, and the client
// report, through the real program on hand-written trees.
#include "citizenship/citizenship.hpp"
#include "citizenship/documents.hpp"
#include "citizenship_test_support.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/time.hpp"
#include "core/tests/cli_support.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::citizenship::DocumentCatalogue;
using vesk::citizenship::TRACKER_STATES;

namespace {

using vesk::citizenship::testing::TEST_DATA;

class Documents : public vesk::testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    use_comuni_cache(TEST_DATA / "comuni.json");
  }

  void case_with(const std::string& ged, const std::string& applicant) {
    ok({"project", "new", "p"});
    ok({"truth", "import", (TEST_DATA / ged).string(), "--project", "p"});
    ok({"citizenship", "applicant", "--project", "p", applicant});
  }

  core::Json tracker() { return ok_json({"citizenship", "doc", "list", "--project", "p"}); }

  static const core::Json& row(const core::Json& t, const std::string& person, const std::string& doc) {
    for (const auto& r : t["rows"])
      if (r["person"] == person && r["doc"] == doc) return r;
    static const core::Json none;
    ADD_FAILURE() << "no " << doc << " row for " << person;
    return none;
  }
};

std::vector<std::string> doc_ids(const core::Json& t) {
  std::vector<std::string> out;
  for (const auto& r : t["rows"]) out.push_back(r["person"].get<std::string>() + " " + r["doc_id"].get<std::string>());
  return out;
}

TEST_F(Documents, ABrazilianLineGetsBrazilianCertificates) {
  case_with("brazil_line.ged", "@I7@");
  core::Json t = tracker();
  // Every birth, marriage and death in São Paulo state is a Brazilian certidão; the Veneto birth of 1868 falls before
  // civil registration began there (1871), so it is the parish record; the Italian-born ancestor who lived in Brazil
  // needs the Brazilian search for a naturalisation.
  EXPECT_EQ(doc_ids(t), (std::vector<std::string>{
                            "@I7@ BR_BIRTH",
                            "@I5@ BR_BIRTH", "@I5@ BR_MARRIAGE", "@I5@ BR_DEATH",
                            "@I3@ BR_BIRTH", "@I3@ BR_MARRIAGE", "@I3@ BR_DEATH",
                            "@I1@ IT_BAPTISM", "@I1@ BR_MARRIAGE", "@I1@ BR_NO_NATURALISATION", "@I1@ BR_DEATH",
                        }));
  for (const auto& r : t["rows"]) {
    EXPECT_EQ(r["doc_id"].get<std::string>().rfind("US_", 0), std::string::npos) << r.dump();
    EXPECT_EQ(r["state"], "needed");
  }
  EXPECT_NE(row(t, "@I1@", "BIRTH")["reasons"][0].get<std::string>().find("1871"), std::string::npos);
  EXPECT_EQ(row(t, "@I3@", "BIRTH")["sources"], core::Json::array({"Cartório de Campinas, nascimentos 1898"}));
  EXPECT_EQ(t["disclaimer"], vesk::citizenship::triage_disclaimer());
}

TEST_F(Documents, AnAmericanLineKeepsAmericanCertificates) {
  case_with("naturalised_first.ged", "@I5@");
  core::Json t = tracker();
  EXPECT_EQ(row(t, "@I5@", "BIRTH")["doc_id"], "US_BIRTH");
  EXPECT_EQ(row(t, "@I1@", "BIRTH")["doc_id"], "IT_BIRTH") << "born 1880 in Campania, after 1809";
  EXPECT_EQ(row(t, "@I1@", "NATURALISATION")["doc_id"], "US_NATURALISATION") << "the tree holds the naturalisation";
  EXPECT_EQ(row(t, "@I1@", "NATURALISATION")["in_tree"], true);
}

TEST(DocumentCatalogueData, EveryEntryIsSourcedAndEveryCountryHasItsKinds) {
  const DocumentCatalogue& c = DocumentCatalogue::shipped();
  EXPECT_FALSE(c.as_of().empty());
  for (const auto& e : c.entries()) {
    EXPECT_EQ(e.source.rfind("https://", 0), 0u) << e.doc_id;
    EXPECT_FALSE(DocumentCatalogue::shipped().find(e.doc_id) == nullptr);
    EXPECT_FALSE(vesk::citizenship::CatalogueEntry::localized(e.title, "it").empty()) << e.doc_id;
  }
  struct Case {
    const char* place;
    const char* country;
  } places[] = {
      {"Campinas, São Paulo, Brasil", "BR"},      {"Porto Alegre, Rio Grande do Sul", "BR"},
      {"Pittsburgh, Pennsylvania, USA", "US"},     {"Rosario, Santa Fe, Argentina", "AR"},
      {"Toronto, Ontario", "CA"},                  {"Melbourne, Victoria, Australia", "AU"},
      {"Leeds, Yorkshire, England", "GB"},         {"Calitri, Avellino, Campania, Italia", "IT"},
      {"Somewhere, Atlantis", ""},
  };
  for (const auto& p : places) EXPECT_EQ(c.country_of(p.place), p.country) << p.place;
  struct Civil {
    const char* place;
    const char* province;
    int from;
  } civil[] = {
      {"Calitri, Avellino", "", 1809},           {"Preganziol, Treviso, Veneto", "", 1871},
      {"Palermo, Sicilia", "", 1820},            {"Calitri", "AV", 1809},
      {"Trento (TN)", "", 1924},                 {"Torino, Piemonte", "", 1866},
  };
  for (const auto& p : civil) EXPECT_EQ(c.civil_registration(p.place, p.province).from, p.from) << p.place;
  for (const char* doc : {"BIRTH", "birth", "NATURALIZATION", "BR_NO_NATURALISATION", "US_BIRTH_LONG_FORM"}) {
    EXPECT_TRUE(c.kind_of(doc)) << doc;
  }
  EXPECT_FALSE(c.kind_of("PASSPORT"));
}

TEST_F(Documents, TheTrackerKeepsEveryStateAndFlagsWhatIsLateOrStale) {
  case_with("brazil_line.ged", "@I7@");
  // Every state round-trips through the stored file, with its date, the office, the reference and notes.
  for (auto state : TRACKER_STATES) {
    core::Json r = ok_json({"citizenship", "doc", "set", "--project", "p", "--person", "@I3@", "--doc", "BIRTH",
                            "--state", std::string(state), "--date", "2026-11-02", "--ref", "2026-1234", "--office",
                            "Cartório de Campinas"});
    EXPECT_EQ(r["state"], std::string(state));
    core::Json t = tracker();
    const core::Json& stored = row(t, "@I3@", "BIRTH");
    EXPECT_EQ(stored["state"], std::string(state));
    EXPECT_EQ(stored["dates"][std::string(state)], "2026-11-02");
    EXPECT_EQ(stored["ref"], "2026-1234");
    EXPECT_EQ(stored["office"], "Cartório de Campinas");
  }

  // A certidão received long ago is older than the six months the catalogue gives it: expired, and shown so.
  ok({"citizenship", "doc", "set", "--project", "p", "--person", "@I5@", "--doc", "BIRTH", "--state", "received",
      "--date", "2025-01-10", "--note", "arrived by post"});
  // A request sent long ago without an answer is overdue.
  ok({"citizenship", "doc", "set", "--project", "p", "--person", "@I1@", "--doc", "NATURALISATION", "--state",
      "requested", "--date", "2025-02-01"});
  // A recent one is neither.
  ok({"citizenship", "doc", "set", "--project", "p", "--person", "@I7@", "--doc", "BIRTH", "--state", "received",
      "--issued", core::local_date_today()});
  core::Json t = tracker();
  EXPECT_EQ(row(t, "@I5@", "BIRTH")["expired"], true);
  EXPECT_EQ(row(t, "@I5@", "BIRTH")["expires"], "2025-07-10");
  EXPECT_EQ(row(t, "@I5@", "BIRTH")["notes"][0]["text"], "arrived by post");
  EXPECT_EQ(row(t, "@I1@", "NATURALISATION")["overdue"], true);
  EXPECT_EQ(row(t, "@I7@", "BIRTH")["expired"], false);
  EXPECT_EQ(row(t, "@I7@", "BIRTH")["overdue"], false);
  std::string listing = ok({"citizenship", "doc", "list", "--project", "p"});
  EXPECT_NE(listing.find("EXPIRED 2025-07-10"), std::string::npos) << listing;
  EXPECT_NE(listing.find("OVERDUE"), std::string::npos) << listing;

  // Every change is in the audit log under its own name.
  std::string log = core::read_file(vault / "p/audit/audit.log.jsonl");
  EXPECT_NE(log.find("\"citizenship.doc_set\""), std::string::npos);
  EXPECT_NE(log.find("@I1@ NATURALISATION"), std::string::npos);

  // The status page shows the per-person progress.
  std::string status = ok({"status", "--project", "p"});
  EXPECT_NE(status.find("overdue"), std::string::npos) << status;
  EXPECT_NE(status.find("expired"), std::string::npos) << status;
}

TEST_F(Documents, BadValuesChangeNothing) {
  case_with("brazil_line.ged", "@I7@");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--person", "@I3@", "--doc", "BIRTH", "--state", "lost"}, "invalid state 'lost'"},
      {{"--person", "@I3@", "--doc", "PASSPORT", "--state", "requested"}, "unknown document 'PASSPORT'"},
      {{"--person", "@I2@", "--doc", "BIRTH", "--state", "requested"}, "@I2@ is not on the applicant's line"},
      {{"--person", "@I7@", "--doc", "DEATH", "--state", "requested"}, "needs no DEATH certificate for @I7@"},
      {{"--person", "@I3@", "--doc", "BIRTH", "--state", "requested", "--date", "soon"}, "--date wants a calendar day"},
      {{"--person", "@I3@", "--doc", "BIRTH", "--blob", "../../etc/passwd"}, "--blob wants the sha256"},
      {{"--person", "@I3@", "--doc", "BIRTH", "--blob", std::string(64, 'a')}, "no scan"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"citizenship", "doc", "set", "--project", "p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    core::ProcessResult r = vesk(args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(vault / "p/playbook/documents.json"));
}

TEST_F(Documents, OlderPerTypeStatusesAreReadIntoTheRows) {
  case_with("naturalised_first.ged", "@I5@");
  ok({"citizenship", "checklist", "--project", "p"});
  ok({"citizenship", "status", "--project", "p", "--doc", "US_BIRTH_LONG_FORM", "--set", "ordered", "--note", "all births"});
  core::Json t = tracker();
  for (const char* person : {"@I5@", "@I3@"}) {
    EXPECT_EQ(row(t, person, "BIRTH")["state"], "requested") << person;
    EXPECT_EQ(row(t, person, "BIRTH")["from_checklist"], "US_BIRTH_LONG_FORM");
  }
  EXPECT_EQ(row(t, "@I1@", "BIRTH")["state"], "needed") << "the Italian act was never set";
  // Setting a row keeps what the older status said and adds to it.
  core::Json r = ok_json({"citizenship", "doc", "set", "--project", "p", "--person", "@I3@", "--doc", "BIRTH", "--ref",
                          "PA-77"});
  EXPECT_EQ(r["state"], "requested");
  EXPECT_EQ(r["notes"][0]["text"], "all births");
}

bool have(const char* program) { return core::find_executable(program).has_value(); }

core::ProcessResult run_tool(std::vector<std::string> argv) {
  core::ProcessRequest request;
  request.argv = std::move(argv);
  return core::run_process(request);
}

TEST_F(Documents, TheReportHoldsTheLineTheTrackerAndTheDisclaimer) {
  if (!have("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils, scripts/deps.sh) is not installed";
  case_with("brazil_line.ged", "@I7@");
  ok({"citizenship", "doc", "set", "--project", "p", "--person", "@I3@", "--doc", "BIRTH", "--state", "requested",
      "--ref", "2026-1234"});
  const fs::path pdf = vault / "report-it.pdf";
  ok({"citizenship", "report", "--project", "p", "--lang", "it", "--output", pdf.string()});
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_EQ(core::read_file(pdf).substr(0, 5), "%PDF-");
  const fs::path txt = vault / "report-it.txt";
  ASSERT_EQ(run_tool({"pdftotext", "-raw", pdf.string(), txt.string()}).exit_code, 0);
  // Cells wrap: read the text in drawing order and compare with blanks collapsed.
  std::string text;
  for (char c : core::read_file(txt)) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : c;
  }
  for (const char* expected : {"Giuseppe Dalla Vecchia", "José Dalla Vecchia", "Antônio Dalla Vecchia",
                               "Ricardo Dalla Vecchia", "Antenato nato in Italia", "Certidão de nascimento em inteiro teor",
                               "Certificato di battesimo", "Richiesto", "2026-1234", "Da richiedere",
                               "Cartório de Campinas, nascimentos 1898", "Non costituisce consulenza legale",
                               "Questioni aperte"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // No internal labels reach the client.
  for (const char* internal : {"@I", "BR_BIRTH", "not_needed", "TRIAGE", "vesk"}) {
    EXPECT_EQ(text.find(internal), std::string::npos) << internal;
  }
  if (have("pdftoppm")) {
    ASSERT_EQ(run_tool({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", pdf.string(),
                                 (vault / "page").string()})
                  .exit_code,
              0);
  }

  // The same report as HTML, in English.
  ok({"citizenship", "report", "--project", "p", "--format", "html"});
  std::string html = core::read_file(vault / "p/reports/citizenship-report-en.html");
  EXPECT_NE(html.find("Ancestor born in Italy"), std::string::npos);
  EXPECT_NE(html.find("It is not legal advice"), std::string::npos);
  EXPECT_EQ(html.find("@I"), std::string::npos);
}

}  // namespace
