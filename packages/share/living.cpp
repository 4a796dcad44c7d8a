#include "share/detail.hpp"
#include "share/share.hpp"
#include "truth/gedcom_date.hpp"

#include <algorithm>
#include <array>

namespace vesk::share::detail {

namespace {

// Events of a person's own that happen at or soon after birth: their year bounds the birth year.
constexpr std::array<std::string_view, 4> BIRTH_LIKE = {"BIRT", "CHR", "CHRA", "BAPM"};
// Any of these, dated or not, means the person has died.
constexpr std::array<std::string_view, 3> DEATH_CLASS = {"DEAT", "BURI", "CREM"};
// Events of a couple: their year bounds both spouses' birth years.
constexpr std::array<std::string_view, 9> COUPLE_EVENTS = {"MARR", "MARB", "MARC", "MARL", "MARS",
                                                           "ENGA", "DIV",  "DIVF", "ANUL"};
// Nobody marries or has a child this young, so such an event shows a birth at least this many years before.
constexpr int YOUNGEST_SPOUSE_OR_PARENT = 12;

template <size_t N>
bool one_of(std::string_view tag, const std::array<std::string_view, N>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void lower_bound_into(std::optional<int>& bound, std::optional<int> year) {
  if (year && (!bound || *year < *bound)) bound = year;
}

}  // namespace

GedLine parse_ged_line(std::string_view line) {
  GedLine out;
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  size_t digits = i;
  int level = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 3) level = level * 10 + (line[i++] - '0');
  if (i == digits) return out;
  out.level = level;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i < line.size() && line[i] == '@') {
    size_t close = line.find('@', i + 1);
    if (close == std::string_view::npos) return out;
    out.xref = line.substr(i, close + 1 - i);
    i = close + 1;
    while (i < line.size() && is_blank(line[i])) ++i;
  }
  size_t tag_start = i;
  while (i < line.size() && !is_blank(line[i])) ++i;
  out.tag = line.substr(tag_start, i - tag_start);
  out.value_start = i < line.size() ? i + 1 : line.size();
  out.value = line.substr(out.value_start);
  return out;
}

std::optional<int> date_upper_year(std::string_view value) {
  // "AFT 1900" says only that the event came later: no upper bound at all. Of a range the latest day counts.
  return truth::parse_gedcom_date(value).latest_year();
}

void LivingIndex::line(std::string_view raw) { line(parse_ged_line(raw)); }

void LivingIndex::line(const GedLine& g) {
  if (g.level < 0) return;
  if (g.level == 0) {
    kind_ = g.tag == "INDI" ? Kind::person : g.tag == "FAM" ? Kind::family : Kind::other;
    xref_.assign(g.xref);
    event_.clear();
    // Elements of an unordered map keep their address when it grows.
    person_ = kind_ == Kind::person ? &people_[xref_] : nullptr;
    family_ = kind_ == Kind::family ? &families_[xref_] : nullptr;
    return;
  }
  if (kind_ == Kind::other) return;
  if (g.level == 1) event_.assign(g.tag);
  if (kind_ == Kind::person) {
    Person& p = *person_;
    if (g.level == 1) {
      if (one_of(g.tag, DEATH_CLASS)) p.death = true;
      if (g.tag == "FAMS") p.fams.emplace_back(strip(g.value));
      if (g.tag == "FAMC") p.famc.emplace_back(strip(g.value));
    }
    if (g.level == 2 && g.tag == "DATE" && one_of(std::string_view(event_), BIRTH_LIKE)) {
      lower_bound_into(p.own_bound, date_upper_year(g.value));
    }
    // Media and note records a person points to go with the person in public mode.
    if ((g.tag == "OBJE" || g.tag == "NOTE") && g.value.size() > 2 && g.value.front() == '@' &&
        g.value.back() == '@') {
      p.refs.emplace_back(g.value);
    }
    return;
  }
  Family& f = *family_;
  if (g.level == 1 && (g.tag == "HUSB" || g.tag == "WIFE")) f.spouses.emplace_back(strip(g.value));
  if (g.level == 1 && g.tag == "CHIL") f.children.emplace_back(strip(g.value));
  if (g.level == 2 && g.tag == "DATE" && one_of(std::string_view(event_), COUPLE_EVENTS)) {
    lower_bound_into(f.bound, date_upper_year(g.value));
  }
}

void LivingIndex::finish() {
  // Links may be written on either side: the family's HUSB/WIFE/CHIL or the person's FAMS/FAMC.
  for (auto& [xref, p] : people_) {
    for (const auto& fam : p.fams) {
      if (auto it = families_.find(fam); it != families_.end()) it->second.spouses.push_back(xref);
    }
    for (const auto& fam : p.famc) {
      if (auto it = families_.find(fam); it != families_.end()) it->second.children.push_back(xref);
    }
  }
  std::unordered_map<std::string, std::optional<int>> bound;
  for (const auto& [xref, p] : people_) bound[xref] = p.own_bound;
  for (const auto& [xref, f] : families_) {
    // A marriage, or a child's birth or baptism, shows that each spouse was born some years before.
    std::optional<int> event = f.bound;
    for (const auto& child : f.children) {
      if (auto it = people_.find(child); it != people_.end()) lower_bound_into(event, it->second.own_bound);
    }
    if (!event) continue;
    for (const auto& spouse : f.spouses) {
      if (auto it = bound.find(spouse); it != bound.end()) {
        lower_bound_into(it->second, *event - YOUNGEST_SPOUSE_OR_PARENT);
      }
    }
  }
  for (const auto& [xref, p] : people_) {
    const auto& b = bound[xref];
    // No evidence of death or of an early birth: living.
    if (p.death || (b && *b < LIVING_BIRTH_YEAR_CUTOFF)) continue;
    living_.insert(xref);
    for (const auto& ref : p.refs) hidden_.insert(ref);
  }
  for (const auto& [xref, f] : families_) {
    for (const auto& spouse : f.spouses) {
      // A spouse with no record of their own is not known to be dead.
      if (!people_.count(spouse) || living_.count(spouse)) {
        private_families_.insert(xref);
        break;
      }
    }
  }
}

bool LivingIndex::living(std::string_view xref) const { return living_.count(std::string(xref)) > 0; }
bool LivingIndex::hidden(std::string_view xref) const { return hidden_.count(std::string(xref)) > 0; }
bool LivingIndex::private_family(std::string_view xref) const {
  return private_families_.count(std::string(xref)) > 0;
}

}  // namespace vesk::share::detail
