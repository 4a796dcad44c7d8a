#include "ai/ai.hpp"

#include "ai/detail.hpp"
#include "core/text.hpp"

#include "truth/gedcom_date.hpp"

#include <algorithm>
#include <unordered_set>

namespace vesk::ai {

namespace {

// The facts shown under a person, each by its first occurrence.
constexpr const char* SHOWN_FACTS[] = {"BIRT", "DEAT", "OCCU"};

}  // namespace

bool may_be_living(const truth::GedcomLine& person) {
  const long today = truth::today_yyyymmdd();
  for (const auto& fact : person.children) {
    if (fact.tag == "RESN") {
      std::string v = core::lower_utf8(core::trim(fact.value));
      if (v == "confidential" || v == "privacy") return true;
    }
  }
  for (const char* tag : {"DEAT", "BURI", "CREM"}) {
    for (const truth::GedcomLine* event : person.children_of(tag)) {
      std::string_view own = core::trim(event->value);
      if (own == "N") continue;
      if (own == "Y") return false;
      for (const auto& detail : event->children) {
        if (detail.tag == "DATE") {
          auto span = truth::parse_gedcom_date(detail.value);
          if (span.earliest && *span.earliest <= today) return false;
        } else if ((detail.tag == "PLAC" || detail.tag == "AGE" || detail.tag == "CAUS") &&
                   !core::trim(detail.value).empty()) {
          return false;
        }
      }
    }
  }
  for (const char* tag : {"BIRT", "CHR", "BAPM"}) {
    for (const truth::GedcomLine* event : person.children_of(tag)) {
      const truth::GedcomLine* date = event->child("DATE");
      if (date == nullptr) continue;
      auto year = truth::parse_gedcom_date(date->value).latest_year();
      if (year && *year < static_cast<int>(today / 10000) - MAXIMUM_AGE) return false;
    }
  }
  return true;
}

std::string people_section(const std::optional<truth::GedcomDocument>& tree, const strip::RegistryIndex& index,
                           const std::vector<ChosenPerson>& chosen) {
  if (!tree) return "*(no truth.ged yet \u2014 import a GEDCOM or approve finds first)*";
  std::vector<const truth::GedcomLine*> all = tree->individuals();
  if (all.empty()) return "*(empty tree)*";

  // The case's people first (the applicant's line, then those the operator named), then the rest in file order.
  std::vector<std::pair<const truth::GedcomLine*, std::string>> people;
  std::unordered_set<const truth::GedcomLine*> placed;
  for (const auto& c : chosen) {
    for (const truth::GedcomLine* p : all) {
      if (p->xref == c.xref && placed.insert(p).second) people.emplace_back(p, c.relationship);
    }
  }
  for (const truth::GedcomLine* p : all) {
    if (placed.insert(p).second) people.emplace_back(p, "");
  }

  std::vector<std::string> lines;
  size_t shown = std::min(people.size(), MAX_PEOPLE);
  for (size_t i = 0; i < shown; ++i) {
    const truth::GedcomLine& person = *people[i].first;
    const std::string& relationship = people[i].second;
    std::optional<std::string> name = truth::get_name(person);
    std::string line = "- `" + (person.has_xref() ? strip_pack_text(person.xref, index) : std::string("?")) + "` " +
                       (name && !name->empty() ? strip_pack_text(*name, index) : std::string("(unnamed)"));
    if (may_be_living(person)) {
      // A person who may be living goes out with a name and how they belong to the case, nothing more.
      lines.push_back(line + " \u2014 living" + (relationship.empty() ? "" : " (" + relationship + ")"));
      continue;
    }
    lines.push_back(relationship.empty() ? line : line + " (" + relationship + ")");
    for (const char* tag : SHOWN_FACTS) {
      const truth::GedcomLine* fact = person.child(tag);
      if (fact == nullptr) continue;
      std::vector<std::string> values;
      // The fact's own value ("1 OCCU farmer") comes first; "Y" only says the event took place.
      std::string_view own = core::trim(fact->value);
      if (!own.empty() && own != "Y") values.push_back(strip_pack_text(std::string(own), index));
      for (const char* part : {"DATE", "PLAC"}) {
        const truth::GedcomLine* value_line = fact->child(part);
        // Values are read as written, blanks included: some exports pad dates into columns.
        std::string_view value = value_line != nullptr ? core::trim(value_line->value) : std::string_view();
        if (!value.empty()) values.push_back(strip_pack_text(std::string(value), index));
      }
      if (!values.empty()) lines.push_back(std::string("  - ") + tag + ": " + core::join(values, ", "));
    }
  }
  if (people.size() > MAX_PEOPLE) lines.push_back(detail::more_line(people.size() - MAX_PEOPLE, " not listed"));
  return core::join(lines, "\n");
}

}  // namespace vesk::ai
