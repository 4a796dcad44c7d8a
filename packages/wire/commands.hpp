#pragma once

#include "cli/cli.hpp"

namespace vesk::wire {

// Add the wire commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::wire
