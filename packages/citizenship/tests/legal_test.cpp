// The legal data file: loaded at run time, every statement sourced and dated, staleness judged from as_of.
#include "citizenship/legal.hpp"

#include "citizenship_test_support.hpp"

namespace core = vesk::core;
using namespace vesk::citizenship;
using namespace vesk::citizenship::testing;

namespace {

core::Json shipped() { return core::read_json_file(fs::path(VESK_SOURCE_DIR) / "packages" / LEGAL_DATA_FILE); }

TEST(LegalData, EveryStatementCarriesItsSourceAndEveryCitationResolves) {
  const core::Json data = shipped();
  ASSERT_TRUE(iso_day(data["as_of"].get<std::string>()));
  for (const auto& [id, s] : data["sources"].items()) {
    SCOPED_TRACE(id);
    for (const char* key : {"statement", "law", "article", "date", "read_at", "read_on"}) {
      ASSERT_TRUE(s.contains(key) && s[key].is_string()) << key;
      EXPECT_FALSE(s[key].get<std::string>().empty()) << key;
    }
    EXPECT_TRUE(s["confirmed"].is_boolean());
    EXPECT_TRUE(iso_day(s["read_on"].get<std::string>()));
  }
  // Loading checks that every flag, route and soft flag cites sources the file holds.
  const LegalData legal = LegalData::from_json(data);
  for (const char* section : {"flags", "routes", "soft_flags"}) {
    for (const auto& [code, entry] : data[section].items()) {
      EXPECT_FALSE(entry["title"].get<std::string>().empty()) << code;
      EXPECT_EQ(legal.sources(entry["sources"]).size(), entry["sources"].size()) << code;
    }
  }
  for (const auto& [name, rule] : data["rules"].items()) {
    if (rule["value"].is_number_integer()) {
      EXPECT_EQ(legal.rule(name), rule["value"].get<long>()) << name;
    }
    EXPECT_FALSE(rule["value"].is_null()) << name;
    EXPECT_FALSE(rule["sources"].empty()) << name;
  }
  // The program reads the same file at run time.
  EXPECT_EQ(LegalData::get().as_of(), data["as_of"]);
  EXPECT_EQ(triage_disclaimer(), data["disclaimer"]);
}

TEST(LegalData, ACitationOfAnUnknownSourceOrAMissingDateIsRefused) {
  core::Json data = shipped();
  data["flags"]["MATERNAL_1948"]["sources"].push_back("NO_SUCH_SOURCE");
  expect_error<core::InvalidValue>([&] { LegalData::from_json(data); },
                                   "legal data: flags.MATERNAL_1948 cites an unknown source");
  data = shipped();
  data["as_of"] = "18 Dec 2026";
  expect_error<core::InvalidValue>([&] { LegalData::from_json(data); },
                                   "legal data: as_of must be a date YYYY-MM-DD");
}

TEST(LegalData, StaleAfterItsDaysWithTheAgeSaid) {
  core::Json data = shipped();
  data["as_of"] = "2026-01-01";
  data["stale_after_days"] = 180;
  const LegalData legal = LegalData::from_json(data);
  EXPECT_FALSE(legal.stale_warning(20260630));  // day 180
  auto warning = legal.stale_warning(20260701);  // day 181
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("2026-01-01, 181 days ago"), std::string::npos) << *warning;
  EXPECT_EQ(days_between(20240228, 20240301), 2);  // leap year
  EXPECT_EQ(days_between(20261218, 20271220), 367);
}

TEST(LegalData, UnconfirmedStatementsAreSaidSo) {
  const LegalData& legal = LegalData::get();
  EXPECT_NE(legal.cite("COST_OTHER_REFERRALS").find(", unconfirmed"), std::string::npos);
  EXPECT_EQ(legal.cite("L91_ART3BIS").find("unconfirmed"), std::string::npos);
  // The Markdown marks each unconfirmed source of a flag it shows.
  core::Json plan = {{"triage",
                      {{"red_flags", core::Json::array({{{"code", "X"},
                                                         {"title", "t"},
                                                         {"detail", "d"},
                                                         {"sources", legal.sources(core::Json::array(
                                                                         {"COST_OTHER_REFERRALS"}))}}})}}}};
  std::string md = render_citizenship_markdown(plan);
  EXPECT_NE(md.find("**unconfirmed**"), std::string::npos) << md;
}

}  // namespace
