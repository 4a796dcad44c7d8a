#pragma once

#include "extract/extract.hpp"
#include "truth/lineage.hpp"
#include "vault/vault.hpp"

#include <optional>
#include <string>
#include <vector>

// Places of the tree or of a note judged against the comuni list, with the judgement the line uses.
namespace vesk::playbook {

using truth::ComuneIndex;
using truth::PlaceVerdict;

// The operator's readings of place texts, kept in the project.
inline constexpr const char* PLACE_PINS_FILE = "playbook/places.json";

// The index that judges places, from the real comuni list only: the synthetic rows name invented comuni, so
// they cannot tell a real town from one abroad. Without the real list the index is empty and a place is taken
// for Italian when its own text says so (or, in the planner, whenever it is not known otherwise).
ComuneIndex place_index();

// The same, with the places the operator pinned in this project.
ComuneIndex place_index(const vault::Project& project);

struct PlacePin {
  std::string place;  // the place text as the operator gave it
  truth::ComuneEntry comune;
  std::string set;  // local date
};

// The project's pinned places, in the order they were set; none when the file is missing.
std::vector<PlacePin> load_place_pins(const vault::Project& project);

// Pin a place text to a comune: looked up in the comuni list when there is one (the province telling apart
// comuni of one name); without the list the name is kept as given. Replaces an earlier pin of the same text,
// writes the file atomically and audits the change; returns the pin.
PlacePin set_place_pin(const vault::Project& project, const std::string& place, const std::string& comune,
                       const std::optional<std::string>& province = std::nullopt);

// The line of the project's recorded applicant, read with the comuni list's judgement of places; nothing when
// no applicant is recorded or the project has no tree.
std::optional<truth::LineResult> line_of_project(const vault::Project& project, const ComuneIndex& index);

}  // namespace vesk::playbook
