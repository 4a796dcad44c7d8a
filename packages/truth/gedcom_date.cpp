#include "truth/gedcom_date.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace vesk::truth {

namespace {

using Words = std::vector<std::string_view>;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the civil-calendar algorithms that work for
// every year without tables).
long days_from_civil(long y, long m, long d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp + (mp < 10 ? 3 : -9);
  const long y = yoe + era * 400 + (m <= 2);
  return y * 10000 + m * 100 + d;
}

// Days since 1970-01-01 of a Julian calendar date.
long days_from_julian(long y, long m, long d) {
  // Julian day number of the Julian date, then shifted to the Unix epoch (JDN 2440588).
  const long a = (14 - m) / 12;
  const long yy = y + 4800 - a;
  const long mm = m + 12 * a - 3;
  const long jdn = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - 32083;
  return jdn - 2440588;
}

int days_in_month(long y, int m) {
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m != 2) return DAYS[m - 1];
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

long next_day(long ymd) { return civil_from_days(days_from_civil(ymd / 10000, ymd / 100 % 100, ymd % 100) + 1); }
long previous_day(long ymd) {
  return civil_from_days(days_from_civil(ymd / 10000, ymd / 100 % 100, ymd % 100) - 1);
}

struct Day {
  long first = 0;
  long last = 0;
  DatePrecision precision = DatePrecision::none;
  bool dual = false;
};

// Hebrew and French republican month names: read so the date parses, bounded by the year alone.
bool other_calendar_month(std::string_view upper) {
  static constexpr std::array<std::string_view, 26> NAMES = {
      "TSH",  "CSH",  "KSL",  "TVT",  "SHV",  "ADR",  "ADS",  "NSN",  "IYR",  "SVN",  "TMZ",  "AAV",  "ELL",
      "VEND", "BRUM", "FRIM", "NIVO", "PLUV", "VENT", "GERM", "FLOR", "PRAI", "MESS", "THER", "FRUC", "COMP"};
  return std::find(NAMES.begin(), NAMES.end(), upper) != NAMES.end();
}

// Read "[day] [month] year" from words[i..j) in the given calendar.
std::optional<Day> simple_date(const Words& w, size_t i, size_t j, Calendar calendar) {
  if (i >= j || j - i > 3) return std::nullopt;
  std::string_view year_word = w[j - 1];
  bool dual = false;
  long year = 0;
  if (auto slash = year_word.find('/'); slash != std::string_view::npos) {
    // A dual year names the old-style year, then the new-style one's last digits; the new style is the year.
    std::string_view first = year_word.substr(0, slash);
    std::string_view second = year_word.substr(slash + 1);
    if (!all_digits(first) || first.size() > 4 || !all_digits(second) || second.size() > 2) return std::nullopt;
    year = std::stol(std::string(first)) + 1;
    dual = true;
  } else {
    // "1901BC" or "1901 B.C." are not years of ours; trailing letters make the word unreadable.
    if (!all_digits(year_word) || year_word.size() > 4) return std::nullopt;
    year = std::stol(std::string(year_word));
  }
  if (year < 1) return std::nullopt;
  int month = 0;
  int day = 0;
  const std::string month_word = j - i >= 2 ? core::upper_ascii(w[j - 2]) : std::string();
  if (j - i >= 2) {
    month = calendar == Calendar::hebrew || calendar == Calendar::french_republican ? 0 : month_number(month_word);
    if (month == 0 && !other_calendar_month(month_word)) return std::nullopt;
  }
  if (j - i == 3) {
    if (!all_digits(w[i]) || w[i].size() > 2) return std::nullopt;
    day = std::stoi(std::string(w[i]));
    if (day < 1 || day > 31) return std::nullopt;
  }
  const DatePrecision precision = j - i == 3 ? DatePrecision::day : j - i == 2 ? DatePrecision::month
                                                                                : DatePrecision::year;
  if (calendar == Calendar::hebrew) {
    // Hebrew year Y begins in the autumn of Gregorian year Y - 3761.
    if (year <= 3761) return std::nullopt;
    return Day{(year - 3761) * 10000 + 901, (year - 3760) * 10000 + 1031, precision, dual};
  }
  if (calendar == Calendar::french_republican) {
    // Year N of the Republic ran from about 22 September 1791 + N.
    if (year > 20) return std::nullopt;
    return Day{(1791 + year) * 10000 + 921, (1792 + year) * 10000 + 923, precision, dual};
  }
  if (day && day > days_in_month(year, month)) {
    // 30 FEB: keep the month, the day cannot be trusted.
    day = 0;
  }
  long first_m = month ? month : 1, last_m = month ? month : 12;
  long first_d = day ? day : 1, last_d = day ? day : days_in_month(year, static_cast<int>(last_m));
  if (calendar == Calendar::julian && day) {
    // Only a day is converted: a month or a year is coarser than the calendars' 10-13 days apart, and the
    // record keeper meant that month or year.
    const long ymd = civil_from_days(days_from_julian(year, month, day));
    return Day{ymd, ymd, precision, dual};
  }
  return Day{year * 10000 + first_m * 100 + first_d, year * 10000 + last_m * 100 + last_d, precision, dual};
}

// "1901-03-12", "1901-03" or nothing.
std::optional<Day> iso_date(std::string_view word) {
  if (word.size() != 10 && word.size() != 7) return std::nullopt;
  if (word[4] != '-' || (word.size() == 10 && word[7] != '-')) return std::nullopt;
  std::string_view y = word.substr(0, 4), m = word.substr(5, 2);
  if (!all_digits(y) || !all_digits(m)) return std::nullopt;
  long year = std::stol(std::string(y));
  int month = std::stoi(std::string(m));
  if (year < 1 || month < 1 || month > 12) return std::nullopt;
  if (word.size() == 7) {
    return Day{year * 10000 + month * 100 + 1, year * 10000 + month * 100 + days_in_month(year, month),
               DatePrecision::month, false};
  }
  std::string_view d = word.substr(8, 2);
  if (!all_digits(d)) return std::nullopt;
  int day = std::stoi(std::string(d));
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  long ymd = year * 10000 + month * 100 + day;
  return Day{ymd, ymd, DatePrecision::day, false};
}

Calendar calendar_of(std::string_view escape) {
  const std::string up = core::upper_ascii(escape);
  if (up == "DGREGORIAN") return Calendar::gregorian;
  if (up == "DJULIAN") return Calendar::julian;
  if (up == "DHEBREW") return Calendar::hebrew;
  if (up == "DFRENCH R") return Calendar::french_republican;
  return Calendar::unknown;
}

// Qualifier words as trees write them: GEDCOM's, with or without a full stop, and a few common variants.
std::string qualifier_of(std::string_view word) {
  std::string up = core::upper_ascii(word);
  if (!up.empty() && up.back() == '.') up.pop_back();
  if (up == "ABT" || up == "ABOUT" || up == "CIRCA" || up == "CA" || up == "C") return "ABT";
  if (up == "EST" || up == "CAL" || up == "INT" || up == "BEF" || up == "AFT" || up == "BET" || up == "AND" ||
      up == "FROM" || up == "TO")
    return up;
  if (up == "BEFORE") return "BEF";
  if (up == "AFTER") return "AFT";
  return {};
}

// Words a program wrote instead of a date ("Spring 1990", "died young 1903"): the years it names bound it.
void read_phrase(const Words& w, DateSpan& span) {
  std::optional<long> low, high;
  for (std::string_view word : w) {
    std::string_view digits = word;
    while (!digits.empty() && !std::isdigit(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
    while (!digits.empty() && !std::isdigit(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
    if (digits.size() != 4 || !all_digits(digits)) continue;
    long year = std::stol(std::string(digits));
    if (year < 1000) continue;
    low = low ? std::min(*low, year) : year;
    high = high ? std::max(*high, year) : year;
  }
  if (!low) return;
  span.form = DateForm::phrase;
  span.precision = DatePrecision::year;
  span.earliest = *low * 10000 + 101;
  span.latest = *high * 10000 + 1231;
}

}  // namespace

int month_number(std::string_view word) {
  std::string up = core::upper_ascii(word);
  if (!up.empty() && up.back() == '.') up.pop_back();
  struct Name {
    std::string_view text;
    int month;
  };
  static constexpr std::array<Name, 54> NAMES = {{
      {"JAN", 1},      {"FEB", 2},        {"MAR", 3},       {"APR", 4},      {"MAY", 5},       {"JUN", 6},
      {"JUL", 7},      {"AUG", 8},        {"SEP", 9},       {"OCT", 10},     {"NOV", 11},      {"DEC", 12},
      {"JANUARY", 1},  {"FEBRUARY", 2},   {"MARCH", 3},     {"APRIL", 4},    {"JUNE", 6},      {"JULY", 7},
      {"AUGUST", 8},   {"SEPTEMBER", 9},  {"SEPT", 9},      {"OCTOBER", 10}, {"NOVEMBER", 11}, {"DECEMBER", 12},
      {"GENNAIO", 1},  {"FEBBRAIO", 2},   {"MARZO", 3},     {"APRILE", 4},   {"MAGGIO", 5},    {"GIUGNO", 6},
      {"LUGLIO", 7},   {"AGOSTO", 8},     {"SETTEMBRE", 9}, {"OTTOBRE", 10}, {"NOVEMBRE", 11}, {"DICEMBRE", 12},
      {"GEN", 1},      {"MAG", 5},        {"GIU", 6},       {"LUG", 7},      {"AGO", 8},       {"SET", 9},
      {"OTT", 10},     {"DIC", 12},       {"JANV", 1},      {"FEBR", 2},     {"APRI", 4},      {"AUGU", 8},
      {"SETT", 9},     {"OTTO", 10},      {"NOVE", 11},     {"DICE", 12},    {"GENN", 1},      {"FEBB", 2},
  }};
  for (const auto& name : NAMES) {
    if (up == name.text) return name.month;
  }
  return 0;
}

std::string_view gedcom_month(int month) {
  static constexpr std::array<std::string_view, 12> MONTHS = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return month >= 1 && month <= 12 ? MONTHS[month - 1] : std::string_view();
}

long today_yyyymmdd() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::optional<int> DateSpan::year() const {
  if (earliest && latest && *earliest / 10000 == *latest / 10000) return static_cast<int>(*earliest / 10000);
  if (earliest) return static_cast<int>(*earliest / 10000);
  if (latest) return static_cast<int>(*latest / 10000);
  return std::nullopt;
}

std::optional<int> DateSpan::earliest_year() const {
  if (!earliest) return std::nullopt;
  return static_cast<int>(*earliest / 10000);
}

std::optional<int> DateSpan::latest_year() const {
  if (!latest) return std::nullopt;
  return static_cast<int>(*latest / 10000);
}

std::string DateSpan::iso() const {
  if (!exact || !earliest) return {};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", *earliest / 10000, (*earliest / 100) % 100, *earliest % 100);
  return buf;
}

int DateSpan::precision_rank() const {
  int rank = 0;
  switch (precision) {
    case DatePrecision::none: return 0;
    case DatePrecision::year: rank = 1; break;
    case DatePrecision::month: rank = 2; break;
    case DatePrecision::day: rank = 3; break;
  }
  return rank * 2 - (form == DateForm::exact ? 0 : 1);
}

DateSpan parse_gedcom_date(std::string_view raw) {
  DateSpan span;
  span.text = std::string(core::trim(raw));
  std::string_view text = span.text;
  // A calendar escape (@#DJULIAN@) names the calendar of the dates after it.
  if (text.substr(0, 2) == "@#") {
    size_t end = text.find('@', 2);
    if (end == std::string_view::npos) return span;
    span.calendar = calendar_of(text.substr(2, end - 2));
    text = text.substr(end + 1);
  }
  if (span.calendar == Calendar::unknown) return span;
  // A phrase in brackets says nothing the span needs; a date that is only a phrase has no bounds.
  const bool only_phrase = core::trim(text).substr(0, 1) == "(";
  if (auto bracket = text.find('('); bracket != std::string_view::npos) text = text.substr(0, bracket);
  Words w = core::words(text);
  if (w.empty() || only_phrase) {
    if (only_phrase) span.form = DateForm::phrase;
    return span;
  }
  // A date before the common era is no date any record of ours can hold.
  const std::string tail = core::upper_ascii(w.back());
  if (tail == "BC" || tail == "B.C." || tail == "BCE") return span;
  const std::string head = qualifier_of(w[0]);
  auto range_of = [&](size_t i, size_t j) -> std::optional<Day> {
    if (j == i + 1) {
      if (auto iso = iso_date(w[i])) return iso;
    }
    return simple_date(w, i, j, span.calendar);
  };
  auto widen = [&](const std::optional<Day>& d) {
    if (d && d->precision > span.precision) span.precision = d->precision;
    if (d && d->dual) span.dual_year = true;
  };

  if (head == "BET" || head == "FROM") {
    const std::string joiner = head == "BET" ? "AND" : "TO";
    size_t at = 1;
    while (at < w.size() && qualifier_of(w[at]) != joiner) ++at;
    auto from = range_of(1, at);
    auto to = at < w.size() ? range_of(at + 1, w.size()) : std::nullopt;
    widen(from);
    widen(to);
    if (!from && !to) return span;
    span.form = head == "BET" ? DateForm::range : DateForm::period;
    if (from) span.earliest = from->first;
    if (to) span.latest = to->last;
    // "FROM 1900" alone: a state that began in 1900; its start is all the date dates.
    if (head == "FROM" && at == w.size() && from) span.latest = from->last;
    return span;
  }
  if (head == "BEF" || head == "TO") {
    auto d = range_of(1, w.size());
    widen(d);
    if (!d) return span;
    span.form = head == "BEF" ? DateForm::before : DateForm::period;
    // "TO 1950" ends a period that still held in 1950; "BEF 1950" lies before it.
    span.latest = head == "BEF" ? previous_day(d->first) : d->last;
    return span;
  }
  if (head == "AFT") {
    auto d = range_of(1, w.size());
    widen(d);
    if (!d) return span;
    span.form = DateForm::after;
    span.earliest = next_day(d->last);
    return span;
  }
  if (head == "ABT" || head == "EST" || head == "CAL" || head == "INT") {
    auto d = range_of(1, w.size());
    widen(d);
    if (!d) return span;
    span.form = head == "INT" ? DateForm::interpreted : DateForm::approximate;
    span.earliest = d->first - 10000;
    span.latest = d->last + 10000;
    return span;
  }
  if (auto d = range_of(0, w.size())) {
    widen(d);
    span.form = DateForm::exact;
    span.earliest = d->first;
    span.latest = d->last;
    span.exact = d->first == d->last;
    return span;
  }
  read_phrase(w, span);
  return span;
}

std::optional<bool> surely_before(const DateSpan& a, const DateSpan& b) {
  if (a.latest && b.earliest && *a.latest < *b.earliest) return true;
  if (a.earliest && b.latest && *a.earliest > *b.latest) return false;
  return std::nullopt;
}

}  // namespace vesk::truth
