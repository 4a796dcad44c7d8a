#pragma once

#include "cli/cli.hpp"

namespace vesk::citizenship {

// Add the citizenship commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::citizenship
