/*
 * Checks the path from a person hint to research links, and from a link to the system's URL
 * opener. A hint is turned into a fixed order of search links, a soft guess about the comune and a
 * list of research steps; missing pieces drop links or lead to general pages. Before a link is
 * opened, its scheme and host are checked against an allowlist, and the opener may start only
 * after that check succeeds. The opener is replaced by a small script that records what it was
 * given, so the last step can be observed without a browser.
 */
#include "extract/extract.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace core = vesk::core;
namespace extract = vesk::extract;
namespace fs = std::filesystem;
using extract::OpenUrl;
using extract::PersonHint;
using vesk::testing::ScopedEnv;
using extract_test::TempDir;

namespace {

// Castelfinto has an inactive row before the active one, so taking the first match would give A902
// instead of A903. Villafinta has only an inactive row, which must still be found when no active
// one exists.
const extract::ComuneList COMUNI = {
    {"A902", "SY", "CASTELFINTO", false},
    {"A903", "SY", "CASTELFINTO", true},
    {"A904", "SY", "VILLAFINTA", false},
};

// Sets only the fields that the links and steps are checked against; the other fields keep their
// defaults. An absent suggestion differs from an empty place: the first makes the builders use the
// place text, the second leaves them with no place.
PersonHint hint(std::string name, std::string surname, std::string given, std::string place,
                std::optional<int> year = std::nullopt, std::optional<std::string> suggestion = std::nullopt) {
  PersonHint h;
  h.name = std::move(name);
  h.surname = std::move(surname);
  h.given = std::move(given);
  h.place = std::move(place);
  h.birth_year = year;
  h.comune_suggestion = std::move(suggestion);
  return h;
}

// Joins label, ladder and URL in that order, so one vector comparison covers the content and
// sequence of all links.
std::vector<std::string> lines(const std::vector<OpenUrl>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.label + " | " + u.ladder + " | " + u.url);
  return out;
}

// Returns the message so that a table of cases can compare it. If nothing is thrown, the fixed
// text matches no expected message and the case fails; an exception of another type passes through
// and fails the test.
std::string invalid_value(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::InvalidValue& e) {
    return e.what();
  }
  return "(no InvalidValue)";
}

// These links do not depend on the hint and close each list in this order, even when the hint is
// empty.
const std::vector<std::string> US_LINKS = {
    "Orvane Ellis One-Step (gold) | us_passenger | https://stevemorse.org/ellis2/ellisgold.html",
    "Ellis Island passenger search | us_passenger | https://heritage.statueofliberty.org/discover/heritagesearch/",
    "WWI draft cards (FamilySearch wiki) | us_draft | "
    "https://www.familysearch.org/en/wiki/United_States_World_War_I_Draft_Records",
    "SSA FOIA (SS-5) — hometown reveal | us_ss5 | https://www.ssa.gov/foia/request.html",
    "USCIS Genealogy | us_naturalization | https://www.uscis.gov/records/genealogy",
    "IGG NYC indexes | us_vitals | https://www.italiangen.org/databases/search/",
};

std::vector<std::string> with_us_links(std::vector<std::string> first) {
  first.insert(first.end(), US_LINKS.begin(), US_LINKS.end());
  return first;
}

}  // namespace

TEST(Encoding, PathAndFormEncodingDifferOnBlankAndSlash) {
  // The path form keeps the slash and writes a blank as %20, while the form encoding writes %2F
  // and a plus sign. Both escape the two UTF-8 bytes of "ä" separately, as %C3%A4, and turn a
  // literal plus into %2B so that it is not read back as a blank.
  EXPECT_EQ(extract::path_encode("De Luca/ä_.-~+,&"), "De%20Luca/%C3%A4_.-~%2B%2C%26");
  // Keys are encoded like values: "a b" becomes "a+b".
  EXPECT_EQ(extract::form_encode({{"q.surname", "De Luca/ä"}, {"a b", "1+1"}}), "q.surname=De+Luca%2F%C3%A4&a+b=1%2B1");
}

TEST(OpenUrls, PlaceAndSurnameGiveFourteenLinks) {
  // No comune suggestion: the whole place text goes into the links.
  auto urls = extract::open_urls_for_hint(hint("Maria De Luca", "De Luca", "Maria", "Castelfinto, SY", 1890));
  // This shared prefix uses the form encoding, so the blank in the place is a plus sign. The
  // fulltext and catalog links below write the same blank as %20, so the two encoders cannot be
  // swapped.
  const std::string reg = "https://antenati.cultura.gov.it/search-registry/?localita=Castelfinto%2C+SY&tipologia=";
  EXPECT_EQ(lines(urls),
            with_us_links({
                "Antenati registry — Nati (primary) | stato_civile | " + reg + "Nati&lang=it&anno=1890",
                "Antenati registry — Matrimoni | stato_civile | " + reg + "Matrimoni&lang=it&anno=1890",
                "Antenati registry — Morti | stato_civile | " + reg + "Morti&lang=it&anno=1890",
                "Antenati fulltext (fallback) | stato_civile | "
                "https://antenati.cultura.gov.it/?lang=en#/search?q=De%20Luca%20Castelfinto%2C%20SY%201890",
                "Antenati nominative (rapid-pass / low yield) | stato_civile_nominative | "
                "https://antenati.cultura.gov.it/search-nominative/?lang=it&cognome=De+Luca&nome=Maria",
                "FamilySearch person search | civil_index | "
                "https://www.familysearch.org/search/record/results?count=20&q.surname=De+Luca&q.givenName=Maria"
                "&q.birthLikePlace=Castelfinto%2C+SY&q.birthLikeDate.from=1890&q.birthLikeDate.to=1890",
                "FamilySearch catalog (place) | catalog | "
                "https://www.familysearch.org/search/catalog/results?count=20&query=%2Bplace%3ACastelfinto%2C%20SY",
                "Cognomix surname map | onomastic_prior | https://www.cognomix.it/map/italia/De%20Luca",
            }));
  EXPECT_EQ(urls.size(), 14u);
  EXPECT_EQ(core::dump_json(urls[13].to_json()),
            "{\n  \"label\": \"IGG NYC indexes\",\n  \"url\": \"https://www.italiangen.org/databases/search/\",\n"
            "  \"ladder\": \"us_vitals\"\n}\n");
}

TEST(OpenUrls, NeitherPlaceNorSurnameGivesSevenLinks) {
  // Without a surname the person search points to a general records page instead of an empty
  // query, so one link remains before the six fixed ones.
  auto urls = extract::open_urls_for_hint(hint("", "", "", ""));
  EXPECT_EQ(lines(urls), with_us_links({"FamilySearch person search | civil_index | "
                                        "https://www.familysearch.org/en/wiki/Italy_Online_Genealogy_Records"}));
}

TEST(OpenUrls, SuggestionAndMissingPiecesChangeTheLinks) {
  // Surname only: the fulltext link without a comune; no year means no anno and no date keys.
  auto no_place = extract::open_urls_for_hint(hint("Ugo Rossi", "", "Ugo", ""));
  ASSERT_EQ(no_place.size(), 10u);
  EXPECT_EQ(lines(no_place)[0],
            "Antenati fulltext (no comune yet) | stato_civile | https://antenati.cultura.gov.it/?lang=en#/search?q=Rossi");
  EXPECT_EQ(no_place[2].url,
            "https://www.familysearch.org/search/record/results?count=20&q.surname=Rossi&q.givenName=Ugo");

  // The suggestion takes the place of the typed "castel finto" in the registry and fulltext links,
  // since those should search for the listed spelling.
  auto suggested = extract::open_urls_for_hint(hint("Ugo Rossi", "Rossi", "Ugo", "castel finto", std::nullopt,
                                                    std::string("CASTELFINTO")));
  EXPECT_EQ(suggested[0].url,
            "https://antenati.cultura.gov.it/search-registry/?localita=CASTELFINTO&tipologia=Nati&lang=it");
  EXPECT_EQ(suggested[3].url, "https://antenati.cultura.gov.it/?lang=en#/search?q=Rossi%20CASTELFINTO");
}

TEST(Builders, FallBackToLandingPages) {
  EXPECT_EQ(extract::antenati_home(" EN "), "https://antenati.cultura.gov.it/?lang=en");
  EXPECT_EQ(extract::antenati_home(""), "https://antenati.cultura.gov.it/?lang=en");
  // A blank comune leaves nothing to search for, so the result is the landing page, and the type
  // and year are dropped with it.
  EXPECT_EQ(extract::antenati_registry_search("  ", "Nati", "1890"), "https://antenati.cultura.gov.it/?lang=it");
  // A record type that is not known falls back to Nati, and a blank year adds no anno key.
  EXPECT_EQ(extract::antenati_registry_search("Bari", " Battesimi ", " "),
            "https://antenati.cultura.gov.it/search-registry/?localita=Bari&tipologia=Nati&lang=it");
  EXPECT_EQ(extract::antenati_registry_search("Bari", " Morti "),
            "https://antenati.cultura.gov.it/search-registry/?localita=Bari&tipologia=Morti&lang=it");
  EXPECT_EQ(extract::antenati_fulltext_search(" ", "it"), "https://antenati.cultura.gov.it/?lang=it");
  EXPECT_EQ(extract::antenati_nominative_search(" ", " "), "https://antenati.cultura.gov.it/?lang=it");
  // One of the two names is enough for a nominative search; only when both are blank does the
  // landing page come back.
  EXPECT_EQ(extract::antenati_nominative_search("", "Ugo"),
            "https://antenati.cultura.gov.it/search-nominative/?lang=it&nome=Ugo");
  EXPECT_EQ(extract::familysearch_catalog_place(" "), extract::familysearch_italy_records());
  EXPECT_EQ(extract::cognomix_surname(" "), "https://www.cognomix.it/");
  EXPECT_EQ(extract::census_reporter_search(" New York "), "https://censusreporter.org/locate/?geoq=New%20York");
  EXPECT_EQ(extract::census_reporter_table(), "https://censusreporter.org/data/table/?table=B01001");
  EXPECT_EQ(extract::census_reporter_table("B05006", "16000US3651000"),
            "https://censusreporter.org/data/table/?table=B05006&geo_ids=16000US3651000");
  EXPECT_EQ(extract::onestep_ed_pointer(), "https://stevemorse.org/census/");
  EXPECT_EQ(extract::onestep_ed_pointer(1910), "https://stevemorse.org/census/#year=1910");
  // Year and state are joined by a comma behind the hash sign, and either can stand alone without
  // leaving a stray comma.
  EXPECT_EQ(extract::onestep_ed_pointer(1910, " NY "), "https://stevemorse.org/census/#year=1910,state=NY");
  EXPECT_EQ(extract::onestep_ed_pointer(std::nullopt, "NY"), "https://stevemorse.org/census/#state=NY");
}

TEST(PlacePrior, AsksOnlyForTheTownAndNeverFails) {
  // Only the part before the comma is asked for, trimmed but in its typed case; the resolved name
  // comes from the list.
  auto prior = extract::place_soft_prior(hint("Ugo Rossi", "Rossi", "Ugo", " castelfinto , SY"), &COMUNI);
  ASSERT_TRUE(prior);
  EXPECT_EQ(core::dump_json(prior->to_json()),
            "{\n  \"query\": \"castelfinto\",\n  \"belfiore\": \"A903\",\n  \"prov\": \"SY\",\n  \"active\": true,\n"
            "  \"resolved_nome\": \"CASTELFINTO\",\n  \"note\": \"Soft prior only \\u2014 frazione \\u2260 comune; "
            "confirm on the act. Dialect aliases (e.g. B\\u2194V) not auto-tried.\"\n}\n");

  // A town that is not found still gives a prior, which holds the query and leaves the resolved
  // fields unset. Callers must check those fields and not merely whether a prior exists.
  auto unresolved = extract::place_soft_prior(hint("Ugo Rossi", "Rossi", "Ugo", "Nowhere, XX"), &COMUNI);
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved->query, "Nowhere");
  EXPECT_FALSE(unresolved->belfiore || unresolved->prov || unresolved->active || unresolved->resolved_nome);

  EXPECT_FALSE(extract::place_soft_prior(hint("Ugo Rossi", "Rossi", "Ugo", "  "), &COMUNI));
}

TEST(Checklist, FourStepsWithPlaceYearAndBelfioreNote) {
  // Villafinta resolves to its inactive row, so the Belfiore note is added as the eighth action.
  // With no place there is nothing to resolve, and seven actions remain.
  auto steps = extract::find_checklist_steps(hint("Ugo Rossi", "Rossi", "Ugo", "Villafinta", 1890), &COMUNI);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].title, "US hometown ladder (K180 order)");
  EXPECT_EQ(steps[1].title, "Italian civil — Antenati Villafinta around 1890");
  EXPECT_EQ(steps[1].actions.front(), "Open search-registry Nati for Villafinta / 1890 (±1–2 years)");
  // Stops here on a wrong size, before the last action is read.
  ASSERT_EQ(steps[1].actions.size(), 8u);
  EXPECT_EQ(steps[1].actions.back(), "Belfiore soft prior: A904 (VILLAFINTA, SY)");
  EXPECT_EQ(steps[2].title, "Military backdoor (male ~1850–1920, if civil miss)");
  EXPECT_EQ(steps[3].done_when, "truth.ged updated via vesk truth approve only");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(steps[i].step, i + 1);
  core::Json j = steps[3].to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>({"step", "title", "actions", "done_when", "failure_modes"}));

  auto unknown = extract::find_checklist_steps(hint("Ugo Rossi", "Rossi", "Ugo", ""), &COMUNI);
  // Missing place and year are replaced by bracketed words, so the title stays readable instead of
  // showing gaps.
  EXPECT_EQ(unknown[1].title, "Italian civil — Antenati (comune unknown — resolve via US records first) around (year unknown)");
  EXPECT_EQ(unknown[1].actions.size(), 7u);
}

TEST(Allowlist, EntriesAndSubdomainsOnly) {
  // A loop over an empty list would pass without checking anything, so the list must have entries
  // first.
  ASSERT_FALSE(extract::research_https_hosts().empty());
  for (const auto& host : extract::research_https_hosts()) EXPECT_TRUE(extract::research_https_host_allowed(host)) << host;
  struct Case {
    const char* host;
    bool allowed;
  };
  // An entry also admits its subdomains, but only at a dot: "a.b.familysearch.org" passes and
  // "evilfamilysearch.org" does not. The rule does not run upwards, so the parent "cultura.gov.it"
  // is refused. The function expects a bare host, which is why a port or a user part makes it say
  // no.
  const Case cases[] = {
      {"antenati.cultura.gov.it", true},       {" Antenati.Cultura.Gov.It ", true},
      {"www.familysearch.org", true},          {"a.b.familysearch.org", true},
      {"evilfamilysearch.org", false},         {"familysearch.org.evil.example", false},
      {"cultura.gov.it", false},               {"antenati.cultura.gov.it:443", false},
      {"user@antenati.cultura.gov.it", false}, {"", false},
      {".familysearch.org", true},             {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::research_https_host_allowed(c.host), c.allowed) << c.host;
}

TEST(Allowlist, EveryBuilderLinkCanBeOpened) {
  // The site hosts and the allowlist are kept apart; a host changed in one place only would break the opener.
  const std::vector<std::string> links = {
      extract::census_reporter_home(),    extract::onestep_home(),           extract::antenati_home(),
      extract::familysearch_italy_records(), extract::nati_in_trentino(),   extract::friuli_in_prin(),
      extract::cisei_emigranti(),         extract::cognomix_home(),          extract::igg_nyc_databases(),
      extract::ellis_passenger_search(),  extract::uscis_genealogy(),        extract::ssa_foia_ss5(),
      extract::altreitalie_find_roots(),  extract::poster_cosenza(),         extract::kirchenbuecher_suedtirol(),
      extract::familysearch_person_search("Rossi"),
  };
  // Comparing with the input also shows that the check returns a builder's link unchanged.
  for (const auto& link : links) EXPECT_EQ(extract::validate_research_https_url(link), link);
}

TEST(UrlCheck, HttpsOnAllowedHostsOnly) {
  // Outer blanks are removed, but case, port and percent escapes come back as written. Upper case
  // in the scheme or host does not stop a match, as both are case-insensitive in a URL.
  EXPECT_EQ(extract::validate_research_https_url("  HTTPS://Antenati.cultura.gov.it:8443/x?q=a%20b \n"),
            "HTTPS://Antenati.cultura.gov.it:8443/x?q=a%20b");
  EXPECT_EQ(extract::validate_research_https_url("https://user:pw@www.familysearch.org/"),
            "https://user:pw@www.familysearch.org/");
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"http://antenati.cultura.gov.it/", "only https:// URLs allowed, got: http://antenati.cultura.gov.it/"},
      {"http://evil.example/", "only https:// URLs allowed, got: http://evil.example/"},
      {" ftp://x", "only https:// URLs allowed, got:  ftp://x"},
      {"https:///path", "invalid https host: https:///path"},
      {"https://evil.example/antenati.cultura.gov.it", "research URL host not allowlisted: evil.example"},
      {"https://antenati.cultura.gov.it@evil.example/", "research URL host not allowlisted: evil.example"},
      {"https://evil.example\\@antenati.cultura.gov.it/", "invalid https host: https://evil.example\\@antenati.cultura.gov.it/"},
      {"https://[::1]:8443/", "research URL host not allowlisted: ::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_value([&] { extract::validate_research_https_url(c.url); }), c.error);
}

#if !defined(__APPLE__) && !defined(_WIN32)
// Only systems that use xdg-open run these tests. The members are built in the order of their
// declaration, and both later ones read the folder's path, so the folder must stay first.
class Opener : public ::testing::Test {
 protected:
  // A stand-in for the system opener that records its arguments and exits with the given status.
  void install_opener(int status) {
    // Each argument goes on its own line of the record file, which makes an extra or split
    // argument visible. The text on the error stream is there to be found again in the reported
    // message.
    fs::path script = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                                    "\"\necho 'no display' >&2\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  TempDir dir;
  fs::path record = dir.path() / "opened.txt";
  // The folder replaces the whole PATH instead of being put in front of it, so an opener installed
  // on the machine can never be started, even when the script is missing. The script itself names
  // /bin/sh by its full path and does not need PATH to start.
  ScopedEnv path{"PATH", (dir.path() / "bin").string()};
};

TEST_F(Opener, HandsTheCheckedUrlToTheOpener) {
  install_opener(0);
  EXPECT_EQ(extract::open_research_url_in_browser(" https://www.cognomix.it/map/italia/De%20Luca "),
            "https://www.cognomix.it/map/italia/De%20Luca");
  // A single line shows that the trimmed URL arrived as one argument; the line end comes from the
  // script.
  EXPECT_EQ(core::read_file(record), "https://www.cognomix.it/map/italia/De%20Luca\n");
}

TEST_F(Opener, RefusedUrlsNeverStartTheOpener) {
  install_opener(0);
  EXPECT_THROW(extract::open_research_url_in_browser("http://www.cognomix.it/"), core::InvalidValue);
  EXPECT_THROW(extract::open_research_url_in_browser("https://evil.example/"), core::InvalidValue);
  // The script writes this file on each run, so its absence shows that the refusal came before any
  // start.
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(Opener, FailingOrMissingOpenerIsAnError) {
  install_opener(3);
  try {
    extract::open_research_url_in_browser("https://www.ssa.gov/foia/request.html");
    FAIL() << "no error";
  } catch (const core::SystemError& e) {
    // The message carries the exit status and the opener's own error text, so a user can see why
    // nothing opened.
    EXPECT_STREQ(e.what(), "URL opener xdg-open failed (exit status 3): no display");
  }
  // With the script gone, the folder on PATH holds no opener. That is reported as NotFound, so
  // callers can tell a missing opener from one that ran and failed.
  fs::remove(dir.path() / "bin" / "xdg-open");
  EXPECT_THROW(extract::open_research_url_in_browser("https://www.ssa.gov/foia/request.html"), core::NotFound);
}
#endif
