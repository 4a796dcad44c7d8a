#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one reader of GEDCOM dates. Approval (is a new date less precise?), the living test (could this person
// still be alive?), the citizenship line (did a naturalisation come before a birth?) and planning (which era's
// records?) all ask this module, so they cannot disagree about one date.
namespace vesk::truth {

enum class Calendar { gregorian, julian, hebrew, french_republican, unknown };

// How the date is written: one date, a qualified one, an open or closed range, or words only.
enum class DateForm {
  none,         // empty or unreadable
  exact,        // "12 MAR 1901", "MAR 1901", "1901"
  approximate,  // ABT, EST, CAL
  interpreted,  // INT … (phrase)
  before,       // BEF
  after,        // AFT
  range,        // BET … AND …
  period,       // FROM … [TO …], TO …
  phrase,       // words a program wrote instead of a date; bounded by the years it names, if any
};

// The most precise part written: a day, a month, a year, or nothing readable.
enum class DatePrecision { none, year, month, day };

// What a GEDCOM date can stand for: the earliest and the latest day, as proleptic Gregorian yyyymmdd numbers.
// Approximate dates (ABT, EST, CAL, INT) are widened by a year on each side; BEF and AFT leave one end open;
// other calendars are converted (Hebrew and French republican dates are bounded by their year).
struct DateSpan {
  std::string text;  // as written, trimmed
  std::optional<long> earliest;
  std::optional<long> latest;
  bool exact = false;  // one calendar day, no qualifier
  Calendar calendar = Calendar::gregorian;
  DateForm form = DateForm::none;
  DatePrecision precision = DatePrecision::none;
  bool dual_year = false;  // "11 FEB 1731/32": the later year is the one read

  bool known() const { return earliest || latest; }
  // The year when the whole span lies in one year (exact or year-only), else the earliest year, else none.
  std::optional<int> year() const;
  std::optional<int> earliest_year() const;
  std::optional<int> latest_year() const;
  // "YYYY-MM-DD" for an exact day, else empty.
  std::string iso() const;
  // How much the date says, for telling whether a new date is less precise than an old one: day, month and
  // year rank above month and year, which rank above a year alone; each plain form ranks above the same form
  // qualified (ABT, BEF, a range, a phrase). 0: no date read.
  int precision_rank() const;
};

// Read a GEDCOM date value. Keywords and month names are read in any case; months may be GEDCOM's
// three-letter forms, English names, or Italian names and their usual abbreviations (trees from Italian
// programs hold "12 MAR 1901" beside "12 marzo 1901"); ISO "1901-03-12" is read too.
DateSpan parse_gedcom_date(std::string_view text);

// True when every day of a lies before every day of b; false when every day of a lies after every day of
// b; nothing when the spans touch or either is unknown.
std::optional<bool> surely_before(const DateSpan& a, const DateSpan& b);

// The month (1-12) a word names, or 0: GEDCOM's JAN…DEC, English and Italian names and abbreviations.
int month_number(std::string_view word);

// GEDCOM's three-letter name of a month (1-12), or empty.
std::string_view gedcom_month(int month);

// Today's local date as yyyymmdd, the clock the living test and the legal windows compare against.
long today_yyyymmdd();

}  // namespace vesk::truth
