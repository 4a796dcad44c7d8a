#pragma once

#include "cli/cli.hpp"

namespace vesk::htr {

// Add the htr commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::htr
