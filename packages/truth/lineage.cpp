#include "truth/lineage.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_scan.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

namespace vesk::truth {

namespace fs = std::filesystem;

// ---- Dates ----

namespace {

int month_of(std::string_view word) {
  static const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::string upper;
  for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 12; ++i)
    if (upper == MONTHS[i]) return i + 1;
  return 0;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

struct Day {
  long first = 0;
  long last = 0;
};

// Read "[day] [month] year" from words[i..j); the year may be a dual year such as 1701/02.
std::optional<Day> simple_date(const std::vector<std::string>& w, size_t i, size_t j) {
  if (i >= j || j - i > 3) return std::nullopt;
  std::string year_word = w[j - 1];
  if (auto slash = year_word.find('/'); slash != std::string::npos) year_word = year_word.substr(0, slash);
  if (!all_digits(year_word) || year_word.size() > 4) return std::nullopt;
  long year = std::stol(year_word);
  if (year < 1) return std::nullopt;
  int month = 0;
  int day = 0;
  if (j - i >= 2) {
    month = month_of(w[j - 2]);
    if (month == 0) return std::nullopt;
  }
  if (j - i == 3) {
    if (!all_digits(w[i]) || w[i].size() > 2) return std::nullopt;
    day = std::stoi(w[i]);
    if (day < 1 || day > 31) return std::nullopt;
  }
  long base = year * 10000;
  if (day) return Day{base + month * 100 + day, base + month * 100 + day};
  if (month) return Day{base + month * 100 + 1, base + month * 100 + 31};
  return Day{base + 101, base + 1231};
}

}  // namespace

std::optional<int> DateSpan::year() const {
  if (earliest && latest && *earliest / 10000 == *latest / 10000) return static_cast<int>(*earliest / 10000);
  if (earliest) return static_cast<int>(*earliest / 10000);
  if (latest) return static_cast<int>(*latest / 10000);
  return std::nullopt;
}

std::string DateSpan::iso() const {
  if (!exact || !earliest) return {};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", *earliest / 10000, (*earliest / 100) % 100, *earliest % 100);
  return buf;
}

DateSpan parse_gedcom_date(std::string_view raw) {
  DateSpan span;
  span.text = std::string(core::trim(raw));
  std::string text = span.text;
  // A calendar escape (@#DJULIAN@) and a trailing phrase in brackets say nothing the span needs.
  if (text.rfind("@#", 0) == 0) {
    size_t end = text.find('@', 2);
    text = end == std::string::npos ? std::string() : text.substr(end + 1);
  }
  if (auto bracket = text.find('('); bracket != std::string::npos) text = text.substr(0, bracket);
  std::vector<std::string> w = words_of(text);
  if (w.empty()) return span;
  std::string head;
  for (char c : w[0]) head += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto range_of = [&](size_t i, size_t j) { return simple_date(w, i, j); };
  if (head == "BET" || head == "FROM") {
    std::string joiner = head == "BET" ? "AND" : "TO";
    size_t at = 1;
    while (at < w.size()) {
      std::string up;
      for (char c : w[at]) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (up == joiner) break;
      ++at;
    }
    auto from = range_of(1, at);
    auto to = at < w.size() ? range_of(at + 1, w.size()) : std::nullopt;
    if (from) span.earliest = from->first;
    if (to) span.latest = to->last;
    if (head == "FROM" && at == w.size() && from) span.latest = from->last;
    return span;
  }
  if (head == "BEF" || head == "TO") {
    if (auto d = range_of(1, w.size())) span.latest = d->first - 1;
    return span;
  }
  if (head == "AFT") {
    if (auto d = range_of(1, w.size())) span.earliest = d->last + 1;
    return span;
  }
  if (head == "ABT" || head == "EST" || head == "CAL" || head == "INT") {
    if (auto d = range_of(1, w.size())) {
      span.earliest = d->first - 10000;
      span.latest = d->last + 10000;
    }
    return span;
  }
  if (auto d = range_of(0, w.size())) {
    span.earliest = d->first;
    span.latest = d->last;
    span.exact = d->first == d->last;
  }
  return span;
}

std::optional<bool> surely_before(const DateSpan& a, const DateSpan& b) {
  if (a.latest && b.earliest && *a.latest < *b.earliest) return true;
  if (a.earliest && b.latest && *a.earliest > *b.latest) return false;
  return std::nullopt;
}

// ---- Places ----

std::string fold_place_text(std::string_view text) {
  std::string out;
  bool blank = false;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = core::next_code_point(text, pos);
    char ascii = 0;
    if (c < 0x80) {
      ascii = static_cast<char>(c);
    } else if (std::string_view base = detail::latin_base(c); !base.empty()) {
      if (blank) out += ' ';
      blank = false;
      out += base;
      continue;
    } else if (c == 0x2019 || c == 0x2018 || c == 0x60 || c == 0xB4) {
      continue;  // typographic apostrophes and accents written after a vowel
    } else if (core::is_unicode_space(c)) {
      ascii = ' ';
    } else {
      std::string kept;
      core::append_utf8(kept, c);
      out += core::lower_utf8(kept);
      blank = false;
      continue;
    }
    if (ascii == '\'') continue;
    if (ascii == ' ' || ascii == '\t' || ascii == '-' || ascii == '.') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ascii)));
  }
  return out;
}

std::vector<std::string> place_parts(std::string_view place) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= place.size()) {
    size_t comma = place.find(',', start);
    if (comma == std::string_view::npos) comma = place.size();
    std::string_view part = core::trim(place.substr(start, comma - start));
    if (!part.empty()) parts.emplace_back(part);
    start = comma + 1;
  }
  return parts;
}

bool place_names_italy(std::string_view place) {
  static const std::set<std::string> ITALY = {
      "italy", "italia", "italie", "italien", "regno d italia", "regno ditalia", "kingdom of italy",
      // Regions, in Italian and in the English forms trees often use.
      "abruzzo", "abruzzi", "basilicata", "calabria", "campania", "emilia romagna", "friuli venezia giulia", "friuli",
      "lazio", "liguria", "lombardia", "lombardy", "marche", "molise", "piemonte", "piedmont", "puglia", "apulia",
      "sardegna", "sardinia", "sicilia", "sicily", "toscana", "tuscany", "trentino alto adige", "trentino",
      "umbria", "valle d aosta", "valle daosta", "aosta valley", "veneto"};
  for (const auto& part : place_parts(place)) {
    if (ITALY.count(fold_place_text(part))) return true;
  }
  return false;
}

ComuneIndex::ComuneIndex(std::vector<ComuneEntry> rows) : rows_(std::move(rows)) {
  for (size_t i = 0; i < rows_.size(); ++i) by_name_[fold_place_text(rows_[i].nome)].push_back(i);
}

PlaceVerdict ComuneIndex::judge(std::string_view place) const {
  PlaceVerdict verdict;
  verdict.italian = place_names_italy(place);
  std::vector<std::string> folded;
  for (const auto& part : place_parts(place)) {
    // "Calitri (AV)": the bracket gives the province.
    auto open = part.find('(');
    if (open == std::string::npos) {
      folded.push_back(fold_place_text(part));
      continue;
    }
    auto close = part.find(')', open);
    std::string bracket = part.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    folded.push_back(fold_place_text(part.substr(0, open)));
    if (!bracket.empty()) folded.push_back(fold_place_text(bracket));
  }
  for (size_t i = 0; i < folded.size(); ++i) {
    auto it = by_name_.find(folded[i]);
    if (it == by_name_.end()) continue;
    const std::vector<size_t>& rows = it->second;
    auto names_province = [&](size_t row) {
      std::string prov = fold_place_text(rows_[row].prov);
      for (size_t j = i + 1; j < folded.size(); ++j)
        if (folded[j] == prov) return true;
      return false;
    };
    // What follows the comune must keep the place in Italy.
    bool tail_italian = verdict.italian || i + 1 == folded.size() || by_name_.count(folded.back()) ||
                        std::any_of(rows.begin(), rows.end(), names_province);
    if (!tail_italian) continue;
    verdict.italian = true;
    std::vector<size_t> pick;
    for (size_t row : rows)
      if (names_province(row)) pick.push_back(row);
    if (pick.empty()) pick = rows;
    std::vector<size_t> active;
    for (size_t row : pick)
      if (rows_[row].active) active.push_back(row);
    if (active.size() == 1) {
      verdict.comune = rows_[active.front()];
    } else if (active.empty() && pick.size() == 1) {
      verdict.comune = rows_[pick.front()];
    } else if (!active.empty() && std::all_of(active.begin(), active.end(), [&](size_t row) {
                 return rows_[row].prov == rows_[active.front()].prov;
               })) {
      // Several comuni share the name; one province is still enough to name the first.
      verdict.comune = rows_[active.front()];
    }
    return verdict;
  }
  return verdict;
}

ItalianPlaceTest ComuneIndex::italian_test() const {
  return [this](std::string_view place) { return judge(place).italian; };
}

// ---- Reading the tree ----

namespace {

struct RawEvent {
  std::string tag;
  std::string type{};
  std::string date{};
  std::string place{};
  std::vector<std::string> sources{};  // xrefs or texts
};

struct RawIndi {
  std::vector<std::string> names;
  std::string sex;
  std::vector<RawEvent> events;
  std::vector<std::string> famc;
  std::vector<std::string> fams;
};

struct RawFam {
  std::string husb;
  std::string wife;
  std::vector<std::string> children;
  std::vector<RawEvent> events;
};

const std::set<std::string, std::less<>> INDI_EVENTS = {"BIRT", "CHR", "BAPM", "DEAT", "BURI", "NATU",
                                                         "EMIG", "IMMI", "EVEN", "FACT"};

struct TreeIndex {
  std::unordered_map<std::string, RawIndi> people;
  std::unordered_map<std::string, RawFam> families;
  std::unordered_map<std::string, std::string> source_titles;

  // Reads one line at a time; an event is open from its level-1 line to the next level-1 line.
  void add(const GedcomFields& f) {
    if (f.level == 0) {
      indi_ = nullptr;
      fam_ = nullptr;
      event_ = nullptr;
      source_.clear();
      if (f.xref.empty()) return;
      if (f.tag == "INDI") indi_ = &people[std::string(f.xref)];
      if (f.tag == "FAM") fam_ = &families[std::string(f.xref)];
      if (f.tag == "SOUR") source_ = std::string(f.xref);
      return;
    }
    std::string value(core::trim(f.value));
    if (!source_.empty()) {
      if (f.level == 1 && f.tag == "TITL") source_titles.emplace(source_, value);
      return;
    }
    if (f.level == 1) {
      event_ = nullptr;
      if (indi_) {
        if (f.tag == "NAME") indi_->names.push_back(value);
        if (f.tag == "SEX" && indi_->sex.empty()) indi_->sex = value.substr(0, 1);
        if (f.tag == "FAMC") indi_->famc.push_back(value);
        if (f.tag == "FAMS") indi_->fams.push_back(value);
        if (INDI_EVENTS.count(f.tag)) event_ = &indi_->events.emplace_back(RawEvent{std::string(f.tag)});
      } else if (fam_) {
        if (f.tag == "HUSB" && fam_->husb.empty()) fam_->husb = value;
        if (f.tag == "WIFE" && fam_->wife.empty()) fam_->wife = value;
        if (f.tag == "CHIL") fam_->children.push_back(value);
        if (f.tag == "MARR") event_ = &fam_->events.emplace_back(RawEvent{std::string(f.tag)});
      }
      return;
    }
    if (f.level == 2 && event_) {
      if (f.tag == "DATE" && event_->date.empty()) event_->date = value;
      if (f.tag == "PLAC" && event_->place.empty()) event_->place = value;
      if (f.tag == "TYPE" && event_->type.empty()) event_->type = value;
      if (f.tag == "SOUR" && !value.empty()) event_->sources.push_back(value);
    }
  }

 private:
  RawIndi* indi_ = nullptr;
  RawFam* fam_ = nullptr;
  RawEvent* event_ = nullptr;
  std::string source_;
};

struct NameParts {
  std::string display;
  std::string given;
  std::string surname;
};

NameParts split_name(const std::string& raw) {
  NameParts parts;
  size_t slash = raw.find('/');
  if (slash == std::string::npos) {
    parts.display = std::string(core::trim(raw));
    size_t blank = parts.display.find_last_of(' ');
    if (blank == std::string::npos) {
      parts.given = parts.display;
    } else {
      parts.given = std::string(core::trim(parts.display.substr(0, blank)));
      parts.surname = parts.display.substr(blank + 1);
    }
    return parts;
  }
  size_t second = raw.find('/', slash + 1);
  parts.given = std::string(core::trim(raw.substr(0, slash)));
  parts.surname = std::string(
      core::trim(raw.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1)));
  std::string after = second == std::string::npos ? std::string() : std::string(core::trim(raw.substr(second + 1)));
  parts.display = std::string(core::trim(parts.given + " " + parts.surname + (after.empty() ? "" : " " + after)));
  return parts;
}

bool is_naturalization(const RawEvent& e) {
  if (e.tag == "NATU") return true;
  if (e.tag != "EVEN" && e.tag != "FACT") return false;
  std::string type = fold_place_text(e.type);
  return type.find("natural") != std::string::npos || type.find("citizenship") != std::string::npos ||
         type.find("cittadinanza") != std::string::npos;
}

class LineBuilder {
 public:
  LineBuilder(const TreeIndex& index, const ItalianPlaceTest& italian) : index_(index), italian_(italian) {}

  LineEvent event_of(const RawEvent& raw, std::string kind) const {
    LineEvent e;
    e.kind = std::move(kind);
    e.tag = raw.tag;
    e.date = parse_gedcom_date(raw.date);
    e.place = raw.place;
    e.in_italy = !e.place.empty() && is_italian(e.place);
    for (const auto& s : raw.sources) {
      auto it = index_.source_titles.find(s);
      std::string title = it != index_.source_titles.end() && !it->second.empty() ? it->second : s;
      if (std::find(e.sources.begin(), e.sources.end(), title) == e.sources.end()) e.sources.push_back(title);
    }
    return e;
  }

  bool born_in_italy(const std::string& xref) const {
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return false;
    std::string place = birth_place(it->second);
    return !place.empty() && is_italian(place);
  }

  bool is_italian(const std::string& place) const { return italian_ ? italian_(place) : place_names_italy(place); }

  static std::string birth_place(const RawIndi& indi) {
    for (const char* tag : {"BIRT", "CHR", "BAPM"}) {
      for (const auto& e : indi.events)
        if (e.tag == tag && !e.place.empty()) return e.place;
    }
    return {};
  }

  LinePerson person(const std::string& xref) const {
    LinePerson p;
    p.xref = xref;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return p;
    const RawIndi& indi = it->second;
    for (size_t i = 0; i < indi.names.size(); ++i) {
      NameParts parts = split_name(indi.names[i]);
      if (i == 0) {
        p.name = parts.display;
        p.given = parts.given;
        p.surname = parts.surname;
      } else if (!parts.display.empty() && parts.display != p.name &&
                 std::find(p.aliases.begin(), p.aliases.end(), parts.display) == p.aliases.end()) {
        p.aliases.push_back(parts.display);
      }
    }
    p.sex = indi.sex == "m" ? "M" : indi.sex == "f" ? "F" : indi.sex;
    auto first_of = [&](std::initializer_list<const char*> tags, const char* kind) -> std::optional<LineEvent> {
      for (const char* tag : tags)
        for (const auto& e : indi.events)
          if (e.tag == tag) return event_of(e, kind);
      return std::nullopt;
    };
    p.birth = first_of({"BIRT", "CHR", "BAPM"}, "birth");
    p.death = first_of({"DEAT", "BURI"}, "death");
    p.emigration = first_of({"EMIG", "IMMI"}, "emigration");
    for (const auto& e : indi.events) {
      if (is_naturalization(e)) {
        p.naturalization = event_of(e, "naturalization");
        break;
      }
    }
    p.born_in_italy = p.birth && !p.birth->place.empty() && is_italian(p.birth->place);
    return p;
  }

  // The parents of a person, father first, family by family.
  std::vector<std::string> parents(const std::string& xref) const {
    std::vector<std::string> out;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return out;
    for (const auto& famc : it->second.famc) {
      auto fam = index_.families.find(famc);
      if (fam == index_.families.end()) continue;
      for (const std::string* parent : {&fam->second.husb, &fam->second.wife})
        if (!parent->empty() && index_.people.count(*parent)) out.push_back(*parent);
    }
    return out;
  }

  // The marriage of the family in which `spouse` is a parent of `child` (any family of `spouse` when the
  // child is empty).
  std::optional<LineEvent> marriage(const std::string& spouse, const std::string& child) const {
    for (const auto& [fam_xref, fam] : families_of(spouse)) {
      if (!child.empty() && std::find(fam->children.begin(), fam->children.end(), child) == fam->children.end())
        continue;
      for (const auto& e : fam->events)
        if (e.tag == "MARR") return event_of(e, "marriage");
      if (!child.empty()) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, const RawFam*>> families_of(const std::string& xref) const {
    std::vector<std::pair<std::string, const RawFam*>> out;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return out;
    for (const auto& fams : it->second.fams) {
      auto fam = index_.families.find(fams);
      if (fam != index_.families.end()) out.emplace_back(fams, &fam->second);
    }
    return out;
  }

  const TreeIndex& index_;
  const ItalianPlaceTest& italian_;
};

LineResult build_line(const TreeIndex& index, const std::string& applicant, const ItalianPlaceTest& italian) {
  LineResult result;
  result.applicant = applicant;
  if (!index.people.count(applicant)) return result;
  result.applicant_found = true;
  LineBuilder builder(index, italian);

  // Breadth first, so the nearest Italian-born ancestor wins; father before mother at equal distance.
  std::map<std::string, std::string> child_of;  // ancestor -> the person below it on the path
  std::set<std::string> seen = {applicant};
  std::vector<std::string> level = {applicant};
  std::string found;
  for (int generation = 1; generation <= MAX_LINE_GENERATIONS && found.empty() && !level.empty(); ++generation) {
    std::vector<std::string> next;
    for (const auto& person : level) {
      for (const auto& parent : builder.parents(person)) {
        if (!seen.insert(parent).second) continue;
        child_of[parent] = person;
        if (generation <= 2) {
          LineResult::Forebear f;
          f.xref = parent;
          LinePerson p = builder.person(parent);
          f.name = p.name;
          f.generation = generation;
          f.birth_place = p.birth ? p.birth->place : std::string();
          f.born_in_italy = p.born_in_italy;
          result.forebears.push_back(std::move(f));
        }
        if (found.empty() && builder.born_in_italy(parent)) found = parent;
        next.push_back(parent);
      }
    }
    // The grandparents are wanted even when a parent is the Italian-born ancestor.
    if (!found.empty() && generation == 1) {
      for (const auto& person : next)
        for (const auto& grandparent : builder.parents(person)) {
          if (!seen.insert(grandparent).second) continue;
          LinePerson p = builder.person(grandparent);
          result.forebears.push_back({grandparent, p.name, 2, p.birth ? p.birth->place : std::string(),
                                      p.born_in_italy});
        }
    }
    level = std::move(next);
  }

  std::vector<std::string> path;
  if (!found.empty()) {
    for (std::string at = found; at != applicant; at = child_of[at]) path.push_back(at);
    path.push_back(applicant);
    std::reverse(path.begin(), path.end());
    result.italian_ancestor_found = true;
  } else {
    path.push_back(applicant);
  }
  for (size_t i = 0; i < path.size(); ++i) {
    LinePerson p = builder.person(path[i]);
    p.marriage = builder.marriage(path[i], i == 0 ? std::string() : path[i - 1]);
    p.is_applicant = i == 0;
    result.people.push_back(std::move(p));
  }
  return result;
}

core::Json optional_event(const std::optional<LineEvent>& e) { return e ? e->to_json() : core::Json(nullptr); }

}  // namespace

core::Json LineEvent::to_json() const {
  core::Json j = core::Json::object();
  j["kind"] = kind;
  j["tag"] = tag;
  j["date"] = date.text;
  j["year"] = date.year() ? core::Json(*date.year()) : core::Json(nullptr);
  j["place"] = place;
  j["sources"] = sources;
  j["in_italy"] = in_italy;
  return j;
}

std::vector<std::string> LinePerson::missing() const {
  std::vector<std::string> out;
  if (!birth || !birth->date.known()) out.push_back(birth ? "birth date" : "birth");
  if (birth && birth->place.empty()) out.push_back("birth place");
  if (!marriage && !is_applicant) out.push_back("marriage");
  if (born_in_italy && !naturalization) out.push_back("naturalization");
  if (born_in_italy && !emigration) out.push_back("emigration");
  if (!death && !is_applicant) out.push_back("death");
  return out;
}

core::Json LinePerson::to_json() const {
  core::Json j = core::Json::object();
  j["xref"] = xref;
  j["name"] = name;
  j["given"] = given;
  j["surname"] = surname;
  j["aliases"] = aliases;
  j["sex"] = sex;
  j["born_in_italy"] = born_in_italy;
  j["birth"] = optional_event(birth);
  j["marriage"] = optional_event(marriage);
  j["naturalization"] = optional_event(naturalization);
  j["emigration"] = optional_event(emigration);
  j["death"] = optional_event(death);
  j["missing"] = missing();
  return j;
}

std::optional<int> LineResult::generations() const {
  if (!italian_ancestor_found) return std::nullopt;
  return static_cast<int>(people.size()) - 1;
}

core::Json LineResult::to_json() const {
  core::Json j = core::Json::object();
  j["applicant"] = applicant;
  j["applicant_found"] = applicant_found;
  j["italian_ancestor_found"] = italian_ancestor_found;
  j["italian_ancestor"] = italian_ancestor_found ? core::Json(people.back().xref) : core::Json(nullptr);
  j["generations"] = generations() ? core::Json(*generations()) : core::Json(nullptr);
  core::Json people_json = core::Json::array();
  for (const auto& p : people) people_json.push_back(p.to_json());
  j["people"] = std::move(people_json);
  core::Json forebears_json = core::Json::array();
  for (const auto& f : forebears) {
    forebears_json.push_back({{"xref", f.xref},
                              {"name", f.name},
                              {"generation", f.generation},
                              {"birth_place", f.birth_place},
                              {"born_in_italy", f.born_in_italy}});
  }
  j["forebears"] = std::move(forebears_json);
  return j;
}

LineResult find_line_in_text(std::string_view tree_text, const std::string& applicant_xref,
                             const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  scan_gedcom_text(tree_text, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_line(index, applicant_xref, italian);
}

LineResult find_line(const fs::path& tree, const std::string& applicant_xref, const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  std::error_code ec;
  if (fs::exists(tree, ec)) scan_gedcom_file(tree, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_line(index, applicant_xref, italian);
}

bool tree_has_individual(const fs::path& tree, std::string_view xref) {
  std::error_code ec;
  if (!fs::exists(tree, ec)) return false;
  bool found = false;
  GedcomScanOptions options;
  options.lenient = true;
  scan_gedcom_file(
      tree, [&](const GedcomFields& f) { found = found || (f.level == 0 && f.tag == "INDI" && f.xref == xref); },
      options);
  return found;
}

// ---- The applicant record ----

core::Json ApplicantRecord::to_json() const {
  core::Json j = core::Json::object();
  j["schema_version"] = 1;
  j["xref"] = xref;
  j["recorded"] = recorded;
  return j;
}

std::optional<ApplicantRecord> load_applicant(const fs::path& project_dir) {
  const fs::path path = project_dir / APPLICANT_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    core::Json j = core::read_json_file(path);
    if (!j.is_object()) return std::nullopt;
    auto xref = j.find("xref");
    if (xref == j.end() || !xref->is_string() || xref->get<std::string>().empty()) return std::nullopt;
    ApplicantRecord record;
    record.xref = xref->get<std::string>();
    auto recorded = j.find("recorded");
    if (recorded != j.end() && recorded->is_string()) record.recorded = recorded->get<std::string>();
    return record;
  } catch (const std::exception&) {
    // A damaged record counts as none; recording the applicant again rewrites it.
    return std::nullopt;
  }
}

void save_applicant(const fs::path& project_dir, const ApplicantRecord& record) {
  const fs::path path = project_dir / APPLICANT_FILE;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw core::SystemError("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  core::write_json_file(path, record.to_json());
}

}  // namespace vesk::truth
