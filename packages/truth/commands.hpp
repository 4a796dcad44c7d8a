#pragma once

#include "cli/cli.hpp"

namespace vesk::truth {

// Add the truth commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::truth
