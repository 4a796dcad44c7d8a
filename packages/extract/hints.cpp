#include "extract/extract.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "extract/detail.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <unordered_set>

namespace vesk::extract {

namespace {

using Insensitive = core::Regex::Case;

// Give up on a pattern after this many stretches of text on which the engine gave up.
constexpr int MAX_ENGINE_FAILURES = 3;

// Every match left to right, as find_all, except that a stretch of text on which the engine gives up
// (a resource limit on pathological input) is skipped to the next line instead of failing the parse.
std::vector<core::Regex::Match> scan_all(const core::Regex& pattern, std::string_view text) {
  std::vector<core::Regex::Match> out;
  int failures = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    std::optional<core::Regex::Match> m;
    try {
      m = pattern.search(text, pos);
    } catch (const core::InvalidValue&) {
      size_t line_end = text.find('\n', pos);
      if (++failures > MAX_ENGINE_FAILURES || line_end == std::string_view::npos) break;
      pos = line_end + 1;
      continue;
    }
    if (!m) break;
    size_t next = m->end();
    if (next == m->start()) {
      ++next;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

// True when the pattern matches somewhere; an engine that gives up counts as no match.
bool matches(const core::Regex& pattern, std::string_view text) {
  try {
    return pattern.search(text).has_value();
  } catch (const core::InvalidValue&) {
    return false;
  }
}

struct DatedYear {
  std::string text;  // YYYY-MM-DD, or empty for a bare year
  int year;
};

// Return the month's number; the match is case-insensitive in the full Unicode sense, so compare the same way.
int month_number(std::string_view name) {
  static const core::Regex MONTHS[] = {
      core::Regex(R"(\Ajanuary\z)", Insensitive::insensitive),  core::Regex(R"(\Afebruary\z)", Insensitive::insensitive),
      core::Regex(R"(\Amarch\z)", Insensitive::insensitive),    core::Regex(R"(\Aapril\z)", Insensitive::insensitive),
      core::Regex(R"(\Amay\z)", Insensitive::insensitive),      core::Regex(R"(\Ajune\z)", Insensitive::insensitive),
      core::Regex(R"(\Ajuly\z)", Insensitive::insensitive),     core::Regex(R"(\Aaugust\z)", Insensitive::insensitive),
      core::Regex(R"(\Aseptember\z)", Insensitive::insensitive), core::Regex(R"(\Aoctober\z)", Insensitive::insensitive),
      core::Regex(R"(\Anovember\z)", Insensitive::insensitive), core::Regex(R"(\Adecember\z)", Insensitive::insensitive),
  };
  static const char* const NAMES[] = {"january", "february", "march",     "april",   "may",      "june",
                                      "july",    "august",   "september", "october", "november", "december"};
  std::string lower = detail::ascii_lower(name);
  for (int i = 0; i < 12; ++i)
    if (lower == NAMES[i]) return i + 1;
  // Only a non-ASCII spelling (such as a long s or a Kelvin sign) gets here.
  for (int i = 0; i < 12; ++i)
    if (matches(MONTHS[i], name)) return i + 1;
  return 0;
}

std::string two_digits(long long n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", n);
  return buf;
}

std::deque<DatedYear> collect_dates(std::string_view text, std::vector<int>& raw_years) {
  static const core::Regex FULL_DATE(
      R"((?:(?P<d1>\d{1,2})\s+(?P<m1>January|February|March|April|May|June|July|August|September|October|November|December)\s+(?P<y1>1[6-9]\d{2}|20[0-2]\d)|(?P<m2>January|February|March|April|May|June|July|August|September|October|November|December)\s+(?P<d2>\d{1,2}),?\s+(?P<y2>1[6-9]\d{2}|20[0-2]\d)|(?P<y3>1[6-9]\d{2}|20[0-2]\d)-(?P<m3>\d{2})-(?P<d3>\d{2})))",
      Insensitive::insensitive);
  static const core::Regex BORN_YEAR(R"(\b(?:born|birth|b\.?|nati|nato|nata)\b[^\n]{0,40}?\b(?P<y>1[6-9]\d{2}|20[0-2]\d)\b)",
                                     Insensitive::insensitive);
  static const core::Regex LABELLED_YEAR(R"((?m)^(?:Year|Birth\s*year)\s*[:\-][ \t]*(?P<y>1[6-9]\d{2}|20[0-2]\d)\b)",
                                         Insensitive::insensitive);

  std::deque<DatedYear> dates;
  std::unordered_set<int> known;
  auto seen = [&](int year) { return !known.insert(year).second; };

  for (const auto& m : scan_all(FULL_DATE, text)) {
    std::string date;
    int year = 0;
    if (!m.named("m1").empty() || !m.named("m2").empty()) {
      bool first_form = !m.named("m1").empty();
      std::string_view day = m.named(first_form ? "d1" : "d2");
      std::string_view month = m.named(first_form ? "m1" : "m2");
      year = static_cast<int>(detail::digits_value(m.named(first_form ? "y1" : "y2")));
      date = std::to_string(year) + "-" + two_digits(month_number(month)) + "-" + two_digits(detail::digits_value(day));
    } else {
      // The numeric form is kept exactly as written, even when it is no calendar date.
      year = static_cast<int>(detail::digits_value(m.named("y3")));
      date = std::string(m.named("y3")) + "-" + std::string(m.named("m3")) + "-" + std::string(m.named("d3"));
    }
    dates.push_back({date, year});
    raw_years.push_back(year);
    known.insert(year);
  }
  for (const auto& m : scan_all(BORN_YEAR, text)) {
    int year = static_cast<int>(detail::digits_value(m.named("y")));
    if (seen(year)) continue;
    raw_years.push_back(year);
    dates.push_back({"", year});
  }
  for (const auto& m : scan_all(LABELLED_YEAR, text)) {
    int year = static_cast<int>(detail::digits_value(m.named("y")));
    if (seen(year)) continue;
    raw_years.push_back(year);
    dates.push_front({"", year});  // a labelled year leads; of several, the last one
  }
  return dates;
}

bool is_label_only(std::string_view value) {
  static const core::Regex LABEL_ONLY(
      R"(^(?:Subject|Name|Research target|Known as|Birth|Place|Town|Comune|Localit[aà]|Birth\s*place|Year|Birth\s*year|Notes?)\s*:?\s*$)",
      Insensitive::insensitive);
  // A value on which the engine gives up is no usable value either.
  try {
    return LABEL_ONLY.search(value).has_value();
  } catch (const core::InvalidValue&) {
    return true;
  }
}

std::string cut_at_bracket(std::string_view value) {
  size_t cut = value.find_first_of("([");
  return std::string(value.substr(0, cut));
}

std::string clean_place(std::string_view value) {
  std::string cut = cut_at_bracket(value);
  return std::string(detail::strip_chars(cut, " ,."));
}

bool place_acceptable(const std::string& value, bool demo_is_stopword) {
  size_t length = detail::char_count(value);
  if (length < 3) return false;
  if (length <= 4) {
    std::string lower = detail::fold_case(value);
    if (lower == "and" || lower == "for" || lower == "the") return false;
    if (demo_is_stopword && lower == "demo") return false;
  }
  return !is_label_only(value);
}

std::vector<std::string> collect_places(std::string_view text) {
  static const core::Regex LABELLED_PLACE(
      R"((?m)^(?:Comune|Place|Town|Localit[aà]|Birth\s*place)\s*[:\-][ \t]*(?P<place>.+)$)", Insensitive::insensitive);
  // The blanks around the optional colon after the label are matched possessively: the place must begin
  // with a letter, so no other split of those blanks can match, and trying every split is quadratic in a
  // long run of blanks. Written plainly the prefix reads \s*[:\-]?\s* with the same matches.
  static const core::Regex PLACE_AFTER_LABEL(
      R"((?:(?:birth\s*place|born(?:\s+in)?|place|comune|town|localit[aà])\s*+(?:[:\-]\s*+)?|(?:1[6-9]\d{2}|20[0-2]\d)\s*,\s*)(?P<place>[A-ZÀ-Ü][\wÀ-ü'''\-\.\s]{1,60}?)(?=\s*,\s*(?:Province|Italy|USA|US\b)|$))",
      Insensitive::insensitive);
  static const core::Regex PLACE_IN_AT(
      R"(\b(?:in|at)\s+(?P<place>[A-ZÀ-Ü][\wÀ-ü'''\-]+(?:\s+[A-ZÀ-Ü][\wÀ-ü'''\-]+)?)(?:\s*,\s*(?:Province|Italy|Apulia|Puglia|Calabria|Abruzzo|Sicily|Roma|Rome)))",
      Insensitive::insensitive);
  static const core::Regex TOWN_PROVINCE_REGION(
      R"(\b([A-ZÀ-Ü][\wÀ-ü'''\-]+(?:\s+[A-ZÀ-Ü][\wÀ-ü'''\-]+)?)\s*,\s*(?:Province of\s+)?([A-ZÀ-Ü][\wÀ-ü'''\-]+)\s*,\s*(Italy|Apulia|Puglia|Calabria|Abruzzo|Sicily|Lazio|Rome)\b)",
      Insensitive::insensitive);

  std::deque<std::string> candidates;
  for (const auto& m : scan_all(LABELLED_PLACE, text)) {
    std::string value = clean_place(m.named("place"));
    if (place_acceptable(value, true)) candidates.push_front(value);
  }
  for (const core::Regex* pattern : {&PLACE_AFTER_LABEL, &PLACE_IN_AT}) {
    for (const auto& m : scan_all(*pattern, text)) {
      std::string value = clean_place(m.named("place"));
      if (place_acceptable(value, false)) candidates.push_back(value);
    }
  }
  for (const auto& m : scan_all(TOWN_PROVINCE_REGION, text)) candidates.emplace_front(core::trim_unicode(m.str(1)));

  std::vector<std::string> places;
  std::unordered_set<std::string> seen;
  for (auto& candidate : candidates) {
    if (seen.insert(detail::fold_case(candidate)).second) places.push_back(std::move(candidate));
  }
  return places;
}

std::vector<std::string> collect_names(std::string_view text) {
  static const core::Regex SUBJECT_LABEL(R"((?m)^(?:Subject|Name|Research target)\s*[:\-][ \t]*(?P<name>.+)$)",
                                         Insensitive::insensitive);
  static const core::Regex KNOWN_AS_LABEL(R"((?m)^Known as\s*[:\-][ \t]*(?P<name>.+)$)", Insensitive::insensitive);
  static const core::Regex NAME_LIKE_LINE(R"(^[A-ZÀ-Ü][\wÀ-ü'''\-]+(\s+[A-ZÀ-Ü\wÀ-ü'''\-]+){1,6}$)");

  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (const auto& m : scan_all(SUBJECT_LABEL, text)) {
    std::string_view value = core::trim_unicode(m.named("name"));
    if (value.empty() || is_label_only(value)) continue;
    names.emplace_back(value);
    taken.insert(detail::fold_case(value));
  }
  for (const auto& m : scan_all(KNOWN_AS_LABEL, text)) {
    std::string_view value = core::trim_unicode(m.named("name"));
    if (value.empty() || is_label_only(value)) continue;
    if (!taken.insert(detail::fold_case(value)).second) continue;
    names.emplace_back(value);
  }
  if (!names.empty()) return names;

  static const char* const NOT_NAMES[] = {"research", "parent", "emigration", "death", "birth", "subject", "known"};
  for (std::string_view line : detail::split_lines_unicode(text)) {
    std::string_view trimmed = core::trim_unicode(line);
    if (detail::char_count(trimmed) <= 8 || !detail::starts_upper(trimmed)) continue;
    // The longest excluded opening is ten letters; folding a short head is enough to test them.
    std::string lower = detail::fold_case(trimmed.substr(0, 32));
    bool excluded = false;
    for (const char* word : NOT_NAMES) excluded = excluded || lower.starts_with(word);
    if (excluded || !matches(NAME_LIKE_LINE, trimmed)) continue;
    names.emplace_back(trimmed);
    break;
  }
  return names;
}

std::string clean_name(std::string_view raw) {
  static const core::Regex BLANKS(R"(\s+)");
  std::string cut = cut_at_bracket(raw);
  std::string_view trimmed = core::trim_unicode(cut);
  return BLANKS.replace(trimmed, [](const core::Regex::Match&) { return std::string(" "); });
}

bool is_particle(std::string_view word) {
  static const std::unordered_set<std::string> PARTICLES = {
      "de", "del", "della", "delle", "dei", "degli", "dell", "dal", "dalla", "dalle", "dai", "dall", "di", "da",
      "d", "lo", "la", "li", "le", "mc", "mac", "van", "von", "der", "den", "dos", "das", "do", "du", "st",
      "san", "santa"};
  std::string lower = detail::fold_case(detail::strip_chars(word, "'."));
  return PARTICLES.count(lower) > 0;
}

}  // namespace

NameParts split_person_name(std::string_view name) {
  std::vector<std::string_view> words = core::words(name);
  NameParts parts;
  if (words.empty()) return parts;
  if (words.size() == 1) {
    parts.given = std::string(words.front());
    return parts;
  }
  // The surname is the last word and the particles before it; at least one given name stays.
  size_t first = words.size() - 1;
  while (first > 1 && is_particle(words[first - 1])) --first;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& into = i < first ? parts.given : parts.surname;
    if (!into.empty()) into += ' ';
    into += words[i];
  }
  return parts;
}

std::string split_labelled_line(std::string_view text) {
  static const core::Regex JOINED(
      R"(\s+/\s+(?=(?:Subject|Name|Research target|Born|Birth|Birth\s*date|Birth\s*place|Birth\s*year|Comune|Place|Town|Localit[aà]|Year|Known as|Also known as|AKA|Detto|Detta|Died|Death|Parents?|Notes?)\s*:))",
      Insensitive::insensitive);
  try {
    return JOINED.replace(text, [](const core::Regex::Match&) { return std::string("\n"); });
  } catch (const core::InvalidValue&) {
    return std::string(text);
  }
}

core::Json PersonHint::to_json() const {
  core::Json j = core::Json::object();
  j["name"] = name;
  j["surname"] = surname;
  j["given"] = given;
  j["place"] = place;
  j["comune_suggestion"] = comune_suggestion ? core::Json(*comune_suggestion) : core::Json(nullptr);
  j["birth_year"] = birth_year ? core::Json(*birth_year) : core::Json(nullptr);
  j["birth_date"] = birth_date ? core::Json(*birth_date) : core::Json(nullptr);
  j["source_note"] = source_note;
  j["confidence"] = confidence;
  return j;
}

core::Json IntakeHintBundle::to_json() const {
  core::Json j = core::Json::object();
  core::Json people_json = core::Json::array();
  for (const auto& p : people) people_json.push_back(p.to_json());
  j["people"] = std::move(people_json);
  j["raw_places"] = raw_places;
  j["raw_years"] = raw_years;
  return j;
}

std::string comune_soft_suggestion(std::string_view place, const ComuneList* comuni) {
  std::string head(core::trim_unicode(place.substr(0, place.find(','))));
  try {
    return resolve_comune(head, std::nullopt, comuni).nome;
  } catch (const core::Error&) {
    // No data, no match or no unique match: the raw text is the suggestion.
    return head;
  }
}

IntakeHintBundle parse_intake_text(std::string_view input, const std::optional<std::string>& source_note,
                                   const ComuneList* comuni) {
  IntakeHintBundle bundle;
  if (core::trim_unicode(input).empty()) return bundle;

  // Notes written on Windows end their lines in CR LF; the line-anchored patterns must not take the CR in.
  std::string normalized;
  std::string_view text = input;
  if (input.find("\r\n") != std::string_view::npos) {
    normalized.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
      normalized += input[i];
    }
    text = normalized;
  }
  std::string one_per_line = split_labelled_line(text);
  text = one_per_line;

  std::deque<DatedYear> dates = collect_dates(text, bundle.raw_years);
  bundle.raw_places = collect_places(text);
  std::vector<std::string> names = collect_names(text);

  std::string place = bundle.raw_places.empty() ? std::string() : bundle.raw_places.front();
  std::optional<DatedYear> primary_date;
  if (!dates.empty()) primary_date = dates.front();
  std::optional<std::string> suggestion;
  if (!place.empty()) {
    std::string s = comune_soft_suggestion(place, comuni);
    if (!s.empty()) suggestion = s;
  }
  if (names.empty() && (!place.empty() || primary_date)) names.emplace_back("Unknown");

  std::string note = source_note && !source_note->empty() ? *source_note : DEFAULT_SOURCE_NOTE;
  std::unordered_set<std::string> surnames;
  for (size_t i = 0; i < names.size() && i < MAX_HINT_PEOPLE; ++i) {
    std::string name = clean_name(names[i]);
    if (name.empty()) continue;
    std::vector<std::string> words;
    for (size_t start = 0;;) {
      size_t blank = name.find(' ', start);
      words.push_back(name.substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    PersonHint hint;
    hint.name = name;
    NameParts parts = split_person_name(name);
    hint.given = parts.given;
    hint.surname = parts.surname.empty() ? parts.given : parts.surname;
    if (words.size() == 1) hint.given = words.front();
    // Siblings sharing a family name yield one research subject.
    if (!surnames.insert(detail::fold_case(hint.surname)).second) continue;
    hint.place = place;
    hint.comune_suggestion = suggestion;
    if (primary_date) {
      hint.birth_year = primary_date->year;
      if (!primary_date->text.empty()) hint.birth_date = primary_date->text;
    }
    hint.source_note = note;
    bundle.people.push_back(std::move(hint));
  }
  return bundle;
}

IntakeHintBundle merge_hint_bundles(const std::vector<IntakeHintBundle>& bundles) {
  IntakeHintBundle merged;
  std::unordered_set<int> years;
  std::unordered_set<std::string> places;
  std::unordered_set<std::string> names;
  for (const auto& bundle : bundles) {
    for (int year : bundle.raw_years)
      if (years.insert(year).second) merged.raw_years.push_back(year);
    for (const auto& place : bundle.raw_places)
      if (places.insert(detail::fold_case(place)).second) merged.raw_places.push_back(place);
    for (const auto& person : bundle.people)
      if (names.insert(detail::fold_case(person.name)).second) merged.people.push_back(person);
  }
  return merged;
}

std::string decode_utf8_lossy(std::string_view bytes) { return core::decode_utf8_lossy(bytes); }

std::optional<std::string> read_intake_text(const fs::path& path) {
  try {
    return decode_utf8_lossy(core::read_file(path));
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

}  // namespace vesk::extract
