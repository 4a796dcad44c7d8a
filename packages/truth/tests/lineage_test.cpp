#include "truth/lineage.hpp"

#include <gtest/gtest.h>

namespace vesk::truth {
namespace {

// A grandfather born in Italy, naturalised before his son's birth: the line is found and the dates say the
// naturalisation came first.
const char* NATURALISED_FIRST =
    "0 HEAD\n0 @S1@ SOUR\n1 TITL Petition for naturalization, Boston\n"
    "0 @I1@ INDI\n1 NAME Pietro /Verdi/\n1 NAME Peter /Green/\n1 SEX M\n1 BIRT\n2 DATE 3 APR 1880\n"
    "2 PLAC Teora, Avellino, Campania, Italy\n1 NATU\n2 DATE 10 MAY 1910\n2 PLAC Boston\n2 SOUR @S1@\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Paolo /Verdi/\n1 SEX M\n1 BIRT\n2 DATE 2 FEB 1912\n2 PLAC Boston, Massachusetts, USA\n"
    "1 FAMC @F1@\n1 FAMS @F2@\n"
    "0 @I3@ INDI\n1 NAME Anna /Verdi/\n1 SEX F\n1 BIRT\n2 DATE 1950\n2 PLAC Boston, Massachusetts, USA\n1 FAMC @F2@\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n1 MARR\n2 DATE 1909\n"
    "0 @F2@ FAM\n1 HUSB @I2@\n1 CHIL @I3@\n0 TRLR\n";

// A great-grandmother born in Italy whose daughter was born abroad before 1948; the naturalisation is an
// EVEN typed as such, after the daughter's birth.
const char* THROUGH_A_WOMAN =
    "0 HEAD\n"
    "0 @I1@ INDI\n1 NAME Rosa /Bruno/\n1 SEX F\n1 BIRT\n2 DATE ABT 1890\n2 PLAC Palermo, Sicilia\n"
    "1 EVEN\n2 TYPE Naturalisation\n2 DATE 1930\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Maria /Neri/\n1 SEX F\n1 BIRT\n2 DATE 5 JUN 1920\n2 PLAC New York, USA\n1 FAMC @F1@\n"
    "1 FAMS @F2@\n"
    "0 @I3@ INDI\n1 NAME John /Smith/\n1 SEX M\n1 BIRT\n2 DATE 1950\n2 PLAC Chicago, USA\n1 FAMC @F2@\n"
    "0 @F1@ FAM\n1 WIFE @I1@\n1 CHIL @I2@\n"
    "0 @F2@ FAM\n1 WIFE @I2@\n1 CHIL @I3@\n0 TRLR\n";

TEST(Lineage, FindsTheNearestItalianBornAncestorWithTheLineEvents) {
  LineResult line = find_line_in_text(NATURALISED_FIRST, "@I3@");
  ASSERT_TRUE(line.applicant_found);
  ASSERT_TRUE(line.italian_ancestor_found);
  ASSERT_EQ(line.people.size(), 3u);
  EXPECT_EQ(line.people[0].xref, "@I3@");
  EXPECT_EQ(line.people[2].xref, "@I1@");
  EXPECT_EQ(line.generations(), 2);
  const LinePerson& ancestor = line.people[2];
  ASSERT_TRUE(ancestor.naturalization);
  EXPECT_EQ(ancestor.naturalization->sources, std::vector<std::string>{"Petition for naturalization, Boston"});
  EXPECT_EQ(ancestor.aliases, std::vector<std::string>{"Peter Green"});
  ASSERT_TRUE(ancestor.marriage);  // the marriage of the family holding the next person down
  EXPECT_EQ(ancestor.marriage->date.text, "1909");
  EXPECT_EQ(surely_before(ancestor.naturalization->date, line.people[1].birth->date), true);
  // The middle person has no marriage in the tree; the applicant is not asked for one.
  auto middle = line.people[1].missing();
  EXPECT_NE(std::find(middle.begin(), middle.end(), "marriage"), middle.end());
  auto applicant = line.people[0].missing();
  EXPECT_EQ(std::find(applicant.begin(), applicant.end(), "marriage"), applicant.end());

  LineResult woman = find_line_in_text(THROUGH_A_WOMAN, "@I3@");
  ASSERT_TRUE(woman.italian_ancestor_found);
  EXPECT_EQ(woman.people.back().xref, "@I1@");
  ASSERT_TRUE(woman.people.back().naturalization);
  EXPECT_EQ(woman.people.back().naturalization->tag, "EVEN");

  EXPECT_FALSE(find_line_in_text(NATURALISED_FIRST, "@I9@").applicant_found);
  // Nobody born in Italy: only the applicant, and no ancestor.
  LineResult none = find_line_in_text("0 @I1@ INDI\n1 NAME A /B/\n1 BIRT\n2 PLAC Stockholm, Sweden\n", "@I1@");
  EXPECT_FALSE(none.italian_ancestor_found);
  EXPECT_EQ(none.people.size(), 1u);
}

TEST(Lineage, DatesAndPlaces) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<bool> before;
  };
  const Case cases[] = {
      {"10 MAY 1910", "2 FEB 1912", true},  {"1912", "1910", false},        {"1912", "MAR 1912", std::nullopt},
      {"ABT 1910", "1911", std::nullopt},   {"BEF 1900", "1900", true},     {"AFT 1920", "1920", false},
      {"BET 1900 AND 1905", "1906", true},  {"(unknown)", "1900", std::nullopt}, {"@#DJULIAN@ 1700", "1701", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(surely_before(parse_gedcom_date(c.a), parse_gedcom_date(c.b)), c.before);
  }
  EXPECT_EQ(parse_gedcom_date("12 MAR 1901").iso(), "1901-03-12");
  EXPECT_EQ(parse_gedcom_date("ABT 1875").iso(), "");
  EXPECT_EQ(fold_place_text("  Cefalù,  SANT’ANGELO-dei Lombardi "), "cefalu, santangelo dei lombardi");
  EXPECT_EQ(fold_place_text("Łódź Žilina ſ"), "lodz zilina s");
  EXPECT_TRUE(place_names_italy("Calitri, Avellino, Campania, Italy"));
  EXPECT_TRUE(place_names_italy("Palermo, Sicilia"));
  EXPECT_TRUE(place_names_italy("Aosta, Valle d'Aosta"));
  EXPECT_FALSE(place_names_italy("Little Rock, Arkansas, USA"));
  EXPECT_FALSE(place_names_italy("Rome, Georgia, USA"));
}

TEST(Lineage, PlacesAreJudgedAgainstTheComuniList) {
  // Two comuni share a name in different provinces, one was suppressed, and one shares its name with a town abroad.
  const ComuneIndex index({{"B415", "AV", "CALITRI", true},
                           {"A001", "PA", "SAN GIORGIO", true},
                           {"A002", "NA", "SAN GIORGIO", true},
                           {"A003", "AV", "VECCHIO BORGO", false},
                           {"A004", "VE", "VENEZIA", true},
                           {"A005", "CT", "PATERNÒ", true}});
  struct Case {
    const char* place;
    bool italian;
    const char* comune;  // cadastral code, or empty for none designated
  };
  const Case cases[] = {
      {"Calitri", true, "B415"},
      {"calitri (AV)", true, "B415"},
      {"Calitri, Avellino, Campania, Italy", true, "B415"},
      {"Paterno, Sicilia", true, "A005"},  // accents folded
      {"San Giorgio, PA", true, "A001"},   // the province tells them apart
      {"San Giorgio", true, ""},           // nothing does
      {"Vecchio Borgo", true, "A003"},     // a suppressed comune is still a place in Italy
      {"Venezia, Florida, USA", false, ""},
      {"Stockholm, Sweden", false, ""},
      {"Château, Penny Lane", false, ""},
      {"Somewhere, Italia", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    PlaceVerdict verdict = index.judge(c.place);
    EXPECT_EQ(verdict.italian, c.italian);
    EXPECT_EQ(verdict.comune ? verdict.comune->cc : "", c.comune);
  }
  // A copy judges the same (the index must not point into its source).
  ComuneIndex copy = index;
  EXPECT_EQ(copy.judge("Calitri").comune->nome, "CALITRI");

  // The same judgement decides the line: a bare comune name makes an Italian-born ancestor.
  const char* bare =
      "0 @I1@ INDI\n1 NAME Vito /Lo Bue/\n1 SEX M\n1 BIRT\n2 DATE 1890\n2 PLAC Calitri\n1 FAMS @F1@\n"
      "1 EVEN\n2 TYPE Citizenship\n2 DATE 1920\n2 PLAC Calitri\n"
      "0 @I2@ INDI\n1 NAME Ann /Lo Bue/\n1 BIRT\n2 DATE 1925\n2 PLAC Venezia, Florida, USA\n1 FAMC @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n0 TRLR\n";
  EXPECT_FALSE(find_line_in_text(bare, "@I2@").italian_ancestor_found);
  LineResult line = find_line_in_text(bare, "@I2@", index.italian_test());
  ASSERT_TRUE(line.italian_ancestor_found);
  EXPECT_TRUE(line.people.back().birth->in_italy);
  EXPECT_FALSE(line.people.front().birth->in_italy);
  EXPECT_EQ(line.people.back().naturalization->date.text, "1920");
}

}  // namespace
}  // namespace vesk::truth
