#pragma once

#include <optional>
#include <string>

#include "truth/truth.hpp"
#include "vault/vault.hpp"

// The tree against its history, for the commands and the status that report an edit made outside the kit.
namespace vesk::truth {

// How the tree stands against its history: the hash of truth.ged, the hash the last history entry recorded, and
// how many entries there are. A difference is an edit made outside the kit; the next change records it.
struct TreeState {
  std::optional<std::string> current;   // none: no tree
  std::optional<std::string> recorded;  // none: no history
  long long entries = 0;
  bool outside_edit() const { return current && recorded && *current != *recorded; }
};

// Return the tree's state (reads the tree only when its file identity is not the one history recorded).
TreeState tree_state(const vault::Project& project);

}  // namespace vesk::truth
