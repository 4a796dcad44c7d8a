#pragma once

#include "cli/cli.hpp"

namespace vesk::tint {

// Add the tint commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::tint
