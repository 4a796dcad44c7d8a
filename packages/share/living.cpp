#include "share/detail.hpp"
#include "share/share.hpp"
#include "truth/gedcom_date.hpp"

#include <optional>

#include <algorithm>
#include <array>

namespace vesk::share::detail {

namespace {

// Events of a person's own that happen at or soon after birth: their year bounds the birth year.
constexpr std::array<std::string_view, 4> BIRTH_LIKE = {"BIRT", "CHR", "CHRA", "BAPM"};
// Any of these can record a death; whether it does depends on what it says (see LivingIndex::line).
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

namespace {

// True for a pointer value, with any white space around it: "@N1@", " @N1@ ".
std::optional<std::string> pointer_of(std::string_view value) {
  std::string v = strip(value);
  if (v.size() > 2 && v.front() == '@' && v.back() == '@' && v.find('@', 1) == v.size() - 1 &&
      v.find_first_of(" \t") == std::string::npos) {
    return v;
  }
  return std::nullopt;
}

bool restricts(std::string_view value) {
  std::string v = lower(strip(value));
  return v == "confidential" || v == "privacy";
}

}  // namespace

void LivingIndex::close_death() {
  if (person_ && death_open_ && death_evidence_) person_->death = true;
  death_open_ = false;
  death_evidence_ = false;
}

void LivingIndex::line(const GedLine& g) {
  if (g.level < 0) return;
  if (g.level == 0) {
    close_death();
    kind_ = g.tag == "INDI" ? Kind::person : g.tag == "FAM" ? Kind::family : Kind::other;
    xref_.assign(g.xref);
    event_.clear();
    // Two records under one xref, or an individual with none, would share what is known of them: such a
    // person is judged living whatever either record says.
    if (!xref_.empty() && !defined_.insert(xref_).second) duplicated_.insert(xref_);
    if (kind_ == Kind::person && xref_.empty()) xref_ = "\x01" + std::to_string(++anonymous_);
    // Elements of an unordered map keep their address when it grows.
    person_ = kind_ == Kind::person ? &people_[xref_] : nullptr;
    family_ = kind_ == Kind::family ? &families_[xref_] : nullptr;
    if (kind_ == Kind::other && !xref_.empty()) record_refs_[xref_];
    if (auto p = pointer_of(g.value); p && !xref_.empty()) refs_of_current().push_back(*p);
    return;
  }
  if (g.level == 1) close_death();
  if (auto p = pointer_of(g.value); p && !xref_.empty()) refs_of_current().push_back(*p);
  if (kind_ == Kind::other) return;
  if (g.level == 1) event_.assign(g.tag);
  if (kind_ == Kind::person) {
    Person& p = *person_;
    if (g.level == 1) {
      if (one_of(g.tag, DEATH_CLASS)) {
        // "1 DEAT Y" asserts a death; "1 DEAT N" and a bare "1 DEAT" do not, and only what stands under
        // them (a past date, a place, an age or a cause) can.
        death_open_ = strip(g.value) != "N";
        death_evidence_ = strip(g.value) == "Y";
      }
      if (g.tag == "FAMS") p.fams.emplace_back(strip(g.value));
      if (g.tag == "FAMC") p.famc.emplace_back(strip(g.value));
      if (g.tag == "RESN" && restricts(g.value)) p.restricted = true;
    }
    if (g.level == 2 && death_open_) {
      if (g.tag == "DATE") {
        auto span = truth::parse_gedcom_date(g.value);
        if (span.earliest && *span.earliest <= truth::today_yyyymmdd()) death_evidence_ = true;
      } else if ((g.tag == "PLAC" || g.tag == "AGE" || g.tag == "CAUS") && !strip(g.value).empty()) {
        death_evidence_ = true;
      }
    }
    if (g.level == 2 && g.tag == "DATE" && one_of(std::string_view(event_), BIRTH_LIKE)) {
      lower_bound_into(p.own_bound, date_upper_year(g.value));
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

std::vector<std::string>& LivingIndex::refs_of_current() {
  if (kind_ == Kind::person) return person_->refs;
  if (kind_ == Kind::family) return family_->refs;
  return record_refs_[xref_];
}

void LivingIndex::finish() {
  close_death();
  // Links may be written on either side: the family's HUSB/WIFE/CHIL or the person's FAMS/FAMC.
  for (auto& [xref, p] : people_) {
    for (const auto& fam : p.fams) {
      if (auto it = families_.find(fam); it != families_.end()) it->second.spouses.push_back(xref);
    }
    for (const auto& fam : p.famc) {
      if (auto it = families_.find(fam); it != families_.end()) it->second.children.push_back(xref);
    }
  }
  // A person's own dated birth wins; only without one do a marriage or a child's birth bound it.
  std::unordered_map<std::string, std::optional<int>> bound;
  for (const auto& [xref, p] : people_) bound[xref] = p.own_bound;
  for (const auto& [xref, f] : families_) {
    std::optional<int> event = f.bound;
    for (const auto& child : f.children) {
      if (auto it = people_.find(child); it != people_.end()) lower_bound_into(event, it->second.own_bound);
    }
    if (!event) continue;
    for (const auto& spouse : f.spouses) {
      auto it = people_.find(spouse);
      if (it == people_.end() || it->second.own_bound) continue;
      lower_bound_into(bound[spouse], *event - YOUNGEST_SPOUSE_OR_PARENT);
    }
  }
  for (const auto& [xref, p] : people_) {
    const auto& b = bound[xref];
    const bool conflicting = xref.empty() || xref.front() == '\x01' || duplicated_.count(xref) > 0;
    if (p.restricted) restricted_.insert(xref);
    // No evidence of death or of a birth before the cut-off: living.
    if (!conflicting && (p.death || (b && *b < LIVING_BIRTH_YEAR_CUTOFF))) continue;
    living_.insert(xref);
  }
  for (const auto& [xref, f] : families_) {
    for (const auto& spouse : f.spouses) {
      // A spouse with no record of their own is not known to be dead.
      if (!people_.count(spouse) || living_.count(spouse) || restricted_.count(spouse)) {
        private_families_.insert(xref);
        break;
      }
    }
  }
  // Records that a living (or restricted) person or a living couple's family points to, and every record
  // those point to in turn, at any depth; individuals and families are judged on their own.
  std::vector<std::string> queue;
  auto reach_from = [&](const std::vector<std::string>& refs) {
    for (const auto& r : refs) {
      if (people_.count(r) || families_.count(r) || !hidden_.insert(r).second) continue;
      queue.push_back(r);
    }
  };
  for (const auto& [xref, p] : people_) {
    if (living_.count(xref) || restricted_.count(xref)) reach_from(p.refs);
  }
  for (const auto& xref : private_families_) reach_from(families_[xref].refs);
  while (!queue.empty()) {
    std::string r = std::move(queue.back());
    queue.pop_back();
    if (auto it = record_refs_.find(r); it != record_refs_.end()) reach_from(it->second);
  }
}

bool LivingIndex::living(std::string_view xref) const {
  const std::string key(xref);
  return key.empty() || duplicated_.count(key) > 0 || living_.count(key) > 0 || !people_.count(key);
}
bool LivingIndex::restricted(std::string_view xref) const { return restricted_.count(std::string(xref)) > 0; }
bool LivingIndex::hidden(std::string_view xref) const {
  const std::string key(xref);
  return hidden_.count(key) > 0 || duplicated_.count(key) > 0;
}
bool LivingIndex::private_family(std::string_view xref) const {
  const std::string key(xref);
  return key.empty() || duplicated_.count(key) > 0 || private_families_.count(key) > 0;
}

}  // namespace vesk::share::detail
