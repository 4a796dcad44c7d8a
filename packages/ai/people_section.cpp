#include "ai/ai.hpp"

#include "ai/detail.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::ai {

namespace {

// The facts shown under a person, each by its first occurrence.
constexpr const char* SHOWN_FACTS[] = {"BIRT", "DEAT", "OCCU"};

}  // namespace

std::string people_section(const std::optional<truth::GedcomDocument>& tree, const strip::RegistryIndex& index) {
  if (!tree) return "*(no truth.ged yet \u2014 import a GEDCOM or approve finds first)*";
  std::vector<const truth::GedcomLine*> people = tree->individuals();
  if (people.empty()) return "*(empty tree)*";

  std::vector<std::string> lines;
  size_t shown = std::min(people.size(), MAX_PEOPLE);
  for (size_t i = 0; i < shown; ++i) {
    const truth::GedcomLine& person = *people[i];
    std::optional<std::string> name = truth::get_name(person);
    lines.push_back("- `" + (person.has_xref() ? strip_pack_text(person.xref, index) : std::string("?")) + "` " +
                    (name && !name->empty() ? strip_pack_text(*name, index) : std::string("(unnamed)")));
    for (const char* tag : SHOWN_FACTS) {
      const truth::GedcomLine* fact = person.child(tag);
      if (fact == nullptr) continue;
      std::vector<std::string> values;
      // The fact's own value ("1 OCCU farmer") comes first; "Y" only says the event took place.
      std::string_view own = core::trim(fact->value);
      if (!own.empty() && own != "Y") values.push_back(strip_pack_text(std::string(own), index));
      for (const char* part : {"DATE", "PLAC"}) {
        const truth::GedcomLine* line = fact->child(part);
        // Values are read as written, blanks included: some exports pad dates into columns.
        std::string_view value = line != nullptr ? core::trim(line->value) : std::string_view();
        if (!value.empty()) values.push_back(strip_pack_text(std::string(value), index));
      }
      if (!values.empty()) lines.push_back(std::string("  - ") + tag + ": " + core::join(values, ", "));
    }
  }
  if (people.size() > MAX_PEOPLE) lines.push_back(detail::more_line(people.size() - MAX_PEOPLE, " not listed"));
  return core::join(lines, "\n");
}

}  // namespace vesk::ai
