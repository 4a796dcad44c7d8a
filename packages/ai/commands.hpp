#pragma once

#include "cli/cli.hpp"

namespace vesk::ai {

// Add the ai commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::ai
