/*
 * Checks a score that says how common a given name is: its count divided by the highest count of
 * any name in the same scope of sex and year. A small fixed table makes the fractions easy to
 * follow by hand, and the default table is then loaded to check the same rule on its own data.
 * Tables that are missing or are not a JSON object must raise distinct errors.
 */
#include "extract/extract.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace extract = vesk::extract;
namespace fs = std::filesystem;
using extract_test::TempDir;

namespace {

// Counts are nested by name, sex and year. Summed over everything, Giuseppe leads with 80 + 90 =
// 170, just above Maria's 100 + 50 + 2 = 152, so the top name changes once a sex is given.
const core::Json TABLE = core::parse_json(R"({
  "Maria": {"F": {"1900": 100, "1906": 50}, "M": {"1900": 2}},
  "Rosa": {"F": {"1900": 40}},
  "Giuseppe": {"M": {"1900": 80, "1906": 90}},
  "Ugo": {"M": {"1900": 30}}
})");

}  // namespace

TEST(NamePrior, ScoresWithinSexAndNearestYear) {
  struct Case {
    const char* name;
    std::optional<int> year;
    std::optional<std::string> sex;
    const char* spelled;
    long long raw;
    double score;
  };
  // The nearest year is chosen for each name separately. For 1905, Maria supplies 50 from 1906,
  // but Rosa has only 1900 and supplies 40, so Rosa scores 40 / 50 = 0.8.
  const Case cases[] = {
      {"  Zelda ", std::nullopt, std::nullopt, "Zelda", 0, 0.0},
      {"maria", std::nullopt, std::nullopt, "Maria", 152, 0.894118},  // 152 / Giuseppe's 170, rounded
      {"Maria", 1903, std::string("girl"), "Maria", 100, 1.0},   // 1900 and 1906 equally near: 1900
      {"Maria", 1905, std::string("FEMALE"), "Maria", 50, 1.0},  // 1906 is nearer; Rosa's 40 is below
      {"Rosa", 1905, std::string(" f "), "Rosa", 40, 0.8},
      {"ROSA", std::nullopt, std::string("F"), "Rosa", 40, 0.266667},  // 40 / 150, rounded
      {"Ugo", 1910, std::string("boy"), "Ugo", 30, 0.333333},          // 30 / Giuseppe's 90
      {"Ugo", 1910, std::string("F"), "Ugo", 0, 0.0},
      {"Maria", 1900, std::string("x"), "Maria", 0, 0.0},  // no such sex key: empty scope
  };
  for (const auto& c : cases) {
    extract::NamePrior p = extract::name_frequency_score(c.name, c.year, c.sex, &TABLE);
    EXPECT_EQ(p.name, c.spelled) << c.name;
    EXPECT_EQ(p.raw_count, c.raw) << c.name;
    // The comparison allows only a few units in the last place, so the six-decimal rounding is
    // part of what is checked.
    EXPECT_DOUBLE_EQ(p.score, c.score) << c.name << " " << c.year.value_or(0);
  }
}

TEST(NamePrior, SexNormalisationAndJsonForm) {
  EXPECT_EQ(extract::normalize_sex(std::nullopt), std::nullopt);
  EXPECT_EQ(extract::normalize_sex(std::string(" Girl ")), "F");
  EXPECT_EQ(extract::normalize_sex(std::string("male")), "M");
  // An unknown value is upper-cased and passed on, not refused; in scoring it then matches no sex
  // key and gives zero.
  EXPECT_EQ(extract::normalize_sex(std::string("x")), "X");
  EXPECT_EQ(core::dump_json(extract::name_frequency_score("rosa", 1900, std::string("girl"), &TABLE).to_json()),
            "{\n  \"name\": \"Rosa\",\n  \"gender\": \"F\",\n  \"year\": 1900,\n  \"raw_count\": 40,\n"
            "  \"score\": 0.4,\n  \"note\": \"soft prior only \\u2014 never auto-merge into GEDCOM; human gate "
            "required\"\n}\n");
}

TEST(NamePrior, DefaultTableAndBadTables) {
  core::Json table = extract::load_name_freqs();
  ASSERT_TRUE(table.is_object());
  ASSERT_FALSE(table.empty());
  // The default table's most common name in its own scope scores 1.0.
  std::string top;
  // Starting below zero lets even a name with a count of 0 be taken, so the top name is set for
  // any table that is not empty.
  long long best = -1;
  for (const auto& [name, sexes] : table.items()) {
    long long count = extract::name_frequency_score(name, std::nullopt, std::nullopt, &table).raw_count;
    // The comma keeps both assignments under the one condition. On a tie the earlier name stays,
    // which does no harm, as tied leaders all score 1.0.
    if (count > best) best = count, top = name;
  }
  EXPECT_DOUBLE_EQ(extract::name_frequency_score(top).score, 1.0);

  TempDir dir;
  try {
    // The content is valid JSON, so the error must come from the check for an object and not from
    // the JSON parser.
    extract::load_name_freqs(dir.write("list.json", "[1, 2]"));
    FAIL() << "no error";
  } catch (const core::InvalidValue& e) {
    EXPECT_STREQ(e.what(), "name frequency table must be a JSON object");
  }
  EXPECT_THROW(extract::load_name_freqs(dir.path() / "absent.json"), core::NotFound);
}
