/*
 * Feeds short genealogy notes to the intake parser and compares the people, places and years it
 * pulls out, flattened to one string per person so that a whole result can be checked at once.
 * Parsing comes first in nearly every check. The resulting bundle is then compared directly,
 * turned into JSON or merged with another bundle. The comune list is passed in explicitly except
 * where the cache lookup is the thing under test, which keeps the results independent of the
 * machine. Damaged bytes, huge lines and unreadable files are covered as well, and there the
 * parser must still return what it could read.
 */
#include "extract/extract.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace extract = vesk::extract;
namespace fs = std::filesystem;
using extract::ComuneList;
using extract::IntakeHintBundle;
using vesk::testing::ScopedEnv;
using extract_test::TempDir;

namespace {

// No comune data at all: every suggestion falls back to the raw place text.
const ComuneList NO_COMUNI = {};

// Montefinto stands here twice, under SY and FX, so its name alone cannot pick a row. CITTA' FINTA
// writes its accent as an apostrophe, so text with "Città" matches only if accents are folded
// first.
const ComuneList COMUNI = {
    {"A903", "SY", "CASTELFINTO", true},
    {"A907", "FX", "CITTA' FINTA", true},
    {"A905", "SY", "MONTEFINTO", true},
    {"A906", "FX", "MONTEFINTO", true},
};

// One hint as "name|given|surname|place|suggestion|year|date", absent values as "-".
std::string summary(const extract::PersonHint& h) {
  // The place is a plain string, so an empty one shows as nothing between two bars, while the
  // optional fields show "-". A person with only a dated birth therefore reads "Ada
  // Neri|Ada|Neri||-|1890|1890-03-05".
  return h.name + "|" + h.given + "|" + h.surname + "|" + h.place + "|" + h.comune_suggestion.value_or("-") + "|" +
         (h.birth_year ? std::to_string(*h.birth_year) : "-") + "|" + h.birth_date.value_or("-");
}

// Keeps the order of the bundle, so a comparison with an expected vector also checks which person
// comes first.
std::vector<std::string> summaries(const IntakeHintBundle& b) {
  std::vector<std::string> out;
  for (const auto& p : b.people) out.push_back(summary(p));
  return out;
}

}  // namespace

// Each row gives one text with everything expected from it. The rows pin how clues compete:
// labelled values, dates, free-text places and name-like lines can all supply the same field, and
// the order of preference shows only in the outcome.
TEST(IntakeHints, CascadeCases) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> people;
    std::vector<std::string> places;
    std::vector<int> years;
  };
  // In the row with two labelled years, the hint takes 1901 and reports no birth date, although
  // the text dates a birth in 1899; raw_years still lists 1899, 1900 and 1901. The raw lists thus
  // hold more than the hint uses, and a change to the choice of year must not shorten them.
  const Case cases[] = {
      {"subject, born date, comune with province in brackets",
       "Subject: Giuseppe Rossi\nBorn: 12 March 1890\nComune: Castelfinto (SY)\n",
       {"Giuseppe Rossi|Giuseppe|Rossi|Castelfinto|Castelfinto|1890|1890-03-12"},
       {"Castelfinto"},
       {1890}},
      {"research target and known-as share place and year",
       "Research target: Maria Bianchi\nKnown as: Mary White\nPlace: Villafinta\nYear: 1901\n",
       {"Maria Bianchi|Maria|Bianchi|Villafinta|Villafinta|1901|-", "Mary White|Mary|White|Villafinta|Villafinta|1901|-"},
       {"Villafinta"},
       {1901}},
      {"siblings sharing a surname give one hint",
       "Name: Anna Russo\nName: Luigi Russo\nName: Paolo Verdi\n",
       {"Anna Russo|Anna|Russo||-|-|-", "Paolo Verdi|Paolo|Verdi||-|-|-"},
       {},
       {}},
      {"a label-only value is no name", "Subject: Name\n", {}, {}, {}},
      {"born year and a town-province-Italy triple without a name",
       "Notes: born 1888 in the village.\nMontefinto, Salerno, Italy\n",
       {"Unknown|Unknown|Unknown|Montefinto|Montefinto|1888|-"},
       {"Montefinto"},
       {1888}},
      {"the triple takes a lower-case word in front of the town",
       "The family lived in Napoli, Campania, Italy\n",
       {"Unknown|Unknown|Unknown|in Napoli|in Napoli|-|-"},
       {"in Napoli"},
       {}},
      {"a numeric date is kept as written", "Subject: Ada Neri\nDate 1890-13-45\n",
       {"Ada Neri|Ada|Neri||-|1890|1890-13-45"}, {}, {1890}},
      {"day month year", "Subject: Ada Neri\nb. 5 march 1890\n", {"Ada Neri|Ada|Neri||-|1890|1890-03-05"}, {}, {1890}},
      {"month day, year", "Subject: Ada Neri\nMarch 5, 1890\n", {"Ada Neri|Ada|Neri||-|1890|1890-03-05"}, {}, {1890}},
      {"month day year", "Subject: Ada Neri\nMARCH 5 1890\n", {"Ada Neri|Ada|Neri||-|1890|1890-03-05"}, {}, {1890}},
      {"a bare date line is also a name-like line", "March 5 1890\n",
       {"March 5 1890|March 5|1890||-|1890|1890-03-05"}, {}, {1890}},
      {"the later labelled place leads", "Subject: Ugo Neri\nPlace: Borgo Sintetico\nComune: Castelfinto\n",
       {"Ugo Neri|Ugo|Neri|Castelfinto|Castelfinto|-|-"}, {"Castelfinto", "Borgo Sintetico"}, {}},
      {"a labelled year goes before a dated year",
       "Subject: Ugo Neri\nBorn 2 June 1899 somewhere\nYear: 1900\nYear: 1901\n",
       {"Ugo Neri|Ugo|Neri||-|1901|-"}, {}, {1899, 1900, 1901}},
      {"free-text places: after a label word and after in/at",
       "Subject: Ugo Neri\nHe was born in Borgo Sintetico, Italy and worked at Pianprova, Calabria.\n",
       {"Ugo Neri|Ugo|Neri|Borgo Sintetico|Borgo Sintetico|-|-"}, {"Borgo Sintetico", "Pianprova"}, {}},
      {"name-like line skips excluded openings and short lines",
       "Research notes here\nAda Neri\nGiovanni Battista Esposito\n",
       {"Giovanni Battista Esposito|Giovanni Battista|Esposito||-|-|-"}, {}, {}},
      {"names are cut at brackets and their blanks collapsed", "Subject:   Carlo \t  Neri  (grandfather)\n",
       {"Carlo Neri|Carlo|Neri||-|-|-"}, {}, {}},
      {"only the first five names count",
       "Name: A One\nName: B Two\nName: C Three\nName: D Four\nName: E Five\nName: F Six\n",
       {"A One|A|One||-|-|-", "B Two|B|Two||-|-|-", "C Three|C|Three||-|-|-", "D Four|D|Four||-|-|-",
        "E Five|E|Five||-|-|-"},
       {},
       {}},
      {"windows line ends", "Subject: Anna Verdi\r\nPlace: Borgo Sintetico\r\nYear: 1902\r\n",
       {"Anna Verdi|Anna|Verdi|Borgo Sintetico|Borgo Sintetico|1902|-"}, {"Borgo Sintetico"}, {1902}},
      {"a long s in a month name still reads as that month", "Subject: Ada Neri\nBorn 5 Auguſt 1890\n",
       {"Ada Neri|Ada|Neri||-|1890|1890-08-05"}, {}, {1890}},
      {"blank text", " \n\t ", {}, {}, {}},
  };
  for (const auto& c : cases) {
    // The empty list is passed by pointer rather than left out, because without that argument the
    // lookup would turn to the comune cache and the rows could differ between machines.
    IntakeHintBundle b = extract::parse_intake_text(c.text, std::nullopt, &NO_COMUNI);
    // These are EXPECT checks, so one wrong row does not hide the rows after it, and the row's
    // description is printed to tell which one failed.
    EXPECT_EQ(summaries(b), c.people) << c.what;
    EXPECT_EQ(b.raw_places, c.places) << c.what;
    EXPECT_EQ(b.raw_years, c.years) << c.what;
  }
}

TEST(IntakeHints, PathologicalTextStillParses) {
  // Runs of blanks after a label word that leads to no place: trying every split of such a run must not
  // exhaust the engine, or the place named at the end is lost.
  std::string blanks = "Subject: Ugo Neri\n";
  // The digit after the blanks cannot begin a place name, so a match has to fail only after the
  // whole run was tried. Sharing 5000 blanks among three neighbouring blank-matching parts would
  // already give about 12.5 million splits per line.
  for (int i = 0; i < 5; ++i) blanks += "born" + std::string(5000, ' ') + "1\n";
  blanks += "born Castelfinto, Italy\n";
  IntakeHintBundle b = extract::parse_intake_text(blanks, std::nullopt, &NO_COMUNI);
  EXPECT_EQ(b.raw_places, std::vector<std::string>({"Castelfinto"}));

  // One enormous word makes the engine give up on its line; the other lines still count.
  std::string word = "Subject: Ugo Neri\n" + std::string(5000000, 'a') + "\nPlace: Villafinta\nYear: 1901\n";
  b = extract::parse_intake_text(word, std::nullopt, &NO_COMUNI);
  // Place and year stand after the enormous line and the name before it, so a full hint shows that
  // reading went on past the line that was given up.
  EXPECT_EQ(summaries(b), std::vector<std::string>({"Ugo Neri|Ugo|Neri|Villafinta|Villafinta|1901|-"}));
}

TEST(IntakeHints, JsonFormAndSourceNote) {
  IntakeHintBundle b = extract::parse_intake_text("Subject: Giuseppe Rossi\nBorn: 12 March 1890\nComune: Città Finta\n",
                                                  std::string("nonno.txt"), &COMUNI);
  EXPECT_EQ(core::dump_json(b.to_json()),
            R"({
  "people": [
    {
      "name": "Giuseppe Rossi",
      "surname": "Rossi",
      "given": "Giuseppe",
      "place": "Citt\u00e0 Finta",
      "comune_suggestion": "CITTA' FINTA",
      "birth_year": 1890,
      "birth_date": "1890-03-12",
      "source_note": "nonno.txt",
      "confidence": "TENTATIVE"
    }
  ],
  "raw_places": [
    "Citt\u00e0 Finta"
  ],
  "raw_years": [
    1890
  ]
}
)");
  // Without a source name the note falls back to a fixed text. Using at(0) makes an empty result
  // throw instead of reading past the end.
  EXPECT_EQ(extract::parse_intake_text("Subject: Ugo Neri\n", std::nullopt, &NO_COMUNI).people.at(0).source_note,
            "intake text");
}

TEST(IntakeHints, ComuneSuggestionSurvivesAmbiguityAndBadData) {
  // The text is cut at the comma, trimmed and matched without regard to case, and the answer comes
  // back in the spelling of the list.
  EXPECT_EQ(extract::comune_soft_suggestion(" castelfinto , SY", &COMUNI), "CASTELFINTO");
  // When the match is not unique, the town part is returned as typed, without the province,
  // instead of one of the two rows being picked.
  EXPECT_EQ(extract::comune_soft_suggestion("Montefinto, Salerno", &COMUNI), "Montefinto");  // two provinces
  EXPECT_EQ(extract::comune_soft_suggestion("Nowhere", &COMUNI), "Nowhere");

  // A corrupt cache makes the lookup fail; the parse still succeeds with the raw text.
  TempDir dir;
  // Declared after the folder, so it is destroyed before the folder is deleted and the variable is
  // handled while its target still exists.
  ScopedEnv cache("VESK_COMUNI_CACHE", dir.path().string());
  dir.write("lista-comuni-2.3.23.json", "not json");
  // The list argument is left out on purpose: only then does the lookup read the broken cache
  // file.
  IntakeHintBundle b = extract::parse_intake_text("Subject: Ugo Neri\nPlace: Castelfinto, SY\n");
  ASSERT_EQ(b.people.size(), 1u);
  EXPECT_EQ(b.people[0].place, "Castelfinto, SY");
  EXPECT_EQ(b.people[0].comune_suggestion, "Castelfinto");
}

TEST(IntakeHints, InvalidUtf8NeverFailsAndNeverLeaksIntoHints) {
  // The bytes cover a value that UTF-8 never uses, sequences cut short after one or two bytes, an
  // overlong form and a surrogate. The literal is split before "finto" because a hex escape
  // swallows every hex digit that follows, and "f" is one.
  const std::string text =
      "Subject: Giuseppe \xff Rossi\nKnown as: Peppe \xc3 Rossi\nPlace: Castel\xe2\x82" "finto\nBorn 1890\n"
      "\xf0\x9f Ada Neri\nRaw bytes: \xc0\xaf\xed\xa0\x80\n";
  IntakeHintBundle b = extract::parse_intake_text(text, std::nullopt, &NO_COMUNI);
  std::string json = core::dump_json(b.to_json());
  EXPECT_TRUE(core::is_valid_utf8(json));
  EXPECT_EQ(b.raw_years, std::vector<int>({1890}));
  // Names are checked on their own too, since valid JSON text alone does not prove that the fields
  // it was built from were valid.
  for (const auto& p : b.people) EXPECT_TRUE(core::is_valid_utf8(p.name)) << p.name;
}

TEST(IntakeHints, LenientReadingOfIntakeFiles) {
  TempDir dir;
  fs::path note = dir.write("note.txt", "Subject: Ugo \xff Neri\n");
  // The stray byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it stays
  // unchanged.
  EXPECT_EQ(extract::read_intake_text(note), "Subject: Ugo \xef\xbf\xbd Neri\n");
  EXPECT_EQ(extract::read_intake_text(dir.path() / "absent.txt"), std::nullopt);
  // A folder cannot be read as a note and gives no value, just like an absent file, so callers
  // need no exception handling for either.
  EXPECT_EQ(extract::read_intake_text(dir.path()), std::nullopt);
}

TEST(IntakeHints, MergeKeepsTheFirstOccurrenceWhole) {
  IntakeHintBundle first =
      extract::parse_intake_text("Subject: Giuseppe Rossi\nPlace: Castelfinto\nYear: 1890\n", std::string("a.txt"), &NO_COMUNI);
  // Repeats the first bundle's person and place in lower case and its year unchanged, then adds
  // one new value of each kind.
  IntakeHintBundle second = extract::parse_intake_text(
      "Subject: giuseppe rossi\nName: Rosa Neri\nPlace: castelfinto\nComune: Villafinta\nYear: 1890\nBirth year: 1891\n",
      std::string("b.txt"), &NO_COMUNI);
  IntakeHintBundle merged = extract::merge_hint_bundles({first, second});
  // The lower-case Giuseppe is dropped whole, so his Villafinta does not replace Castelfinto,
  // while Rosa keeps the place and year from her own bundle. The order of the inputs therefore
  // decides which details survive.
  EXPECT_EQ(summaries(merged), std::vector<std::string>({"Giuseppe Rossi|Giuseppe|Rossi|Castelfinto|Castelfinto|1890|-",
                                                          "Rosa Neri|Rosa|Neri|Villafinta|Villafinta|1890|-"}));
  EXPECT_EQ(merged.people[0].source_note, "a.txt");
  EXPECT_EQ(merged.raw_places, std::vector<std::string>({"Castelfinto", "Villafinta"}));
  EXPECT_EQ(merged.raw_years, std::vector<int>({1890, 1891}));
  EXPECT_TRUE(extract::merge_hint_bundles({}).people.empty());
}
