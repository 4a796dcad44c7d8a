#pragma once

#include "extract/extract.hpp"
#include "truth/lineage.hpp"
#include "vault/vault.hpp"

#include <optional>
#include <string>

// Places of the tree or of a note judged against the comuni list, with the judgement the line uses.
namespace vesk::playbook {

using truth::ComuneIndex;
using truth::PlaceVerdict;

// The index that judges places, from the real comuni list only: the synthetic rows name invented comuni, so
// they cannot tell a real town from one abroad. Without the real list the index is empty and a place is taken
// for Italian when its own text says so (or, in the planner, whenever it is not known otherwise).
ComuneIndex place_index();

// The line of the project's recorded applicant, read with the comuni list's judgement of places; nothing when
// no applicant is recorded or the project has no tree.
std::optional<truth::LineResult> line_of_project(const vault::Project& project, const ComuneIndex& index);

}  // namespace vesk::playbook
