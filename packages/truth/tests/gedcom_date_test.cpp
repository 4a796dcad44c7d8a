#include "truth/gedcom_date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::truth {
namespace {

// One table for every form of date a tree holds; approval, the living test, citizenship and planning all read
// dates through this reader, so a wrong row here is a wrong answer in each of them.
TEST(GedcomDate, ReadsEveryFormIntoBoundsAndPrecision) {
  struct Case {
    const char* text;
    std::optional<long> earliest;
    std::optional<long> latest;
    DateForm form;
    DatePrecision precision;
    int rank;
  };
  const Case cases[] = {
      {"12 MAR 1901", 19010312, 19010312, DateForm::exact, DatePrecision::day, 6},
      {"12 mar 1901", 19010312, 19010312, DateForm::exact, DatePrecision::day, 6},
      {"12 marzo 1901", 19010312, 19010312, DateForm::exact, DatePrecision::day, 6},
      {"3 dicembre 1899", 18991203, 18991203, DateForm::exact, DatePrecision::day, 6},
      {"1 GEN 1900", 19000101, 19000101, DateForm::exact, DatePrecision::day, 6},
      {"FEB 1900", 19000201, 19000228, DateForm::exact, DatePrecision::month, 4},
      {"FEB 2000", 20000201, 20000229, DateForm::exact, DatePrecision::month, 4},
      {"1901", 19010101, 19011231, DateForm::exact, DatePrecision::year, 2},
      {"1901-03-12", 19010312, 19010312, DateForm::exact, DatePrecision::day, 6},
      {"ABT 1875", 18740101, 18761231, DateForm::approximate, DatePrecision::year, 1},
      {"Abt. 1875", 18740101, 18761231, DateForm::approximate, DatePrecision::year, 1},
      {"EST MAR 1875", 18740301, 18760331, DateForm::approximate, DatePrecision::month, 3},
      {"CAL 1875", 18740101, 18761231, DateForm::approximate, DatePrecision::year, 1},
      {"INT 1875 (from the census)", 18740101, 18761231, DateForm::interpreted, DatePrecision::year, 1},
      {"BEF 1900", std::nullopt, 18991231, DateForm::before, DatePrecision::year, 1},
      {"BEF 1 MAR 1900", std::nullopt, 19000228, DateForm::before, DatePrecision::day, 5},
      {"AFT 1920", 19210101, std::nullopt, DateForm::after, DatePrecision::year, 1},
      {"AFT 2030", 20310101, std::nullopt, DateForm::after, DatePrecision::year, 1},
      {"BET 1900 AND 1905", 19000101, 19051231, DateForm::range, DatePrecision::year, 1},
      {"bet 1 jan 1900 and feb 1900", 19000101, 19000228, DateForm::range, DatePrecision::day, 5},
      {"FROM 1900 TO 1910", 19000101, 19101231, DateForm::period, DatePrecision::year, 1},
      {"FROM 1900", 19000101, 19001231, DateForm::period, DatePrecision::year, 1},
      {"TO 1950", std::nullopt, 19501231, DateForm::period, DatePrecision::year, 1},
      {"11 FEB 1731/32", 17320211, 17320211, DateForm::exact, DatePrecision::day, 6},
      {"@#DJULIAN@ 4 OCT 1582", 15821014, 15821014, DateForm::exact, DatePrecision::day, 6},
      {"@#DJULIAN@ 1700", 17000101, 17001231, DateForm::exact, DatePrecision::year, 2},
      {"@#DGREGORIAN@ 5 MAY 1800", 18000505, 18000505, DateForm::exact, DatePrecision::day, 6},
      {"@#DHEBREW@ 5660", 18990901, 19001031, DateForm::exact, DatePrecision::year, 2},
      {"@#DFRENCH R@ 1 VEND 3", 17940921, 17950923, DateForm::exact, DatePrecision::day, 6},
      {"Spring 1990", 19900101, 19901231, DateForm::phrase, DatePrecision::year, 1},
      {"(stillborn)", std::nullopt, std::nullopt, DateForm::phrase, DatePrecision::none, 0},
      {"", std::nullopt, std::nullopt, DateForm::none, DatePrecision::none, 0},
      {"@#DUNKNOWN@ 1900", std::nullopt, std::nullopt, DateForm::none, DatePrecision::none, 0},
      {"31 FEB 1900", 19000201, 19000228, DateForm::exact, DatePrecision::day, 6},
      {"1900 BC", std::nullopt, std::nullopt, DateForm::none, DatePrecision::none, 0},
      {"99999", std::nullopt, std::nullopt, DateForm::none, DatePrecision::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DateSpan d = parse_gedcom_date(c.text);
    EXPECT_EQ(d.earliest, c.earliest);
    EXPECT_EQ(d.latest, c.latest);
    EXPECT_EQ(d.form, c.form);
    EXPECT_EQ(d.precision, c.precision);
    EXPECT_EQ(d.precision_rank(), c.rank);
  }
}

TEST(GedcomDate, YearsCalendarsAndMonths) {
  EXPECT_TRUE(parse_gedcom_date("11 FEB 1731/32").dual_year);
  EXPECT_EQ(parse_gedcom_date("@#DJULIAN@ 1 JAN 1700").calendar, Calendar::julian);
  EXPECT_EQ(parse_gedcom_date("12 MAR 1901").iso(), "1901-03-12");
  EXPECT_EQ(parse_gedcom_date("ABT 1901").iso(), "");
  EXPECT_EQ(parse_gedcom_date("AFT 1900").latest_year(), std::nullopt);
  EXPECT_EQ(parse_gedcom_date("BET 1900 AND 1905").latest_year(), 1905);
  EXPECT_EQ(parse_gedcom_date("MAR 1901").year(), 1901);
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(month_number(gedcom_month(m)), m);
  EXPECT_EQ(month_number("settembre"), 9);
  EXPECT_EQ(month_number("Sept."), 9);
  EXPECT_EQ(month_number("Smarch"), 0);
  EXPECT_EQ(gedcom_month(13), "");
  const long today = today_yyyymmdd();
  EXPECT_GT(today, 20240101);
  EXPECT_LT(today, 30000101);
}

}  // namespace
}  // namespace vesk::truth
