#pragma once

#include "cli/cli.hpp"

namespace vesk::portal_ancestry {

// Add `ancestry` and its commands to the `portal` group.
void register_commands(cli::Command& portal);

}  // namespace vesk::portal_ancestry
