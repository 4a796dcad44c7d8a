#pragma once

#include "cli/cli.hpp"

namespace vesk::share {

// Add the share commands to their group.
void register_commands(cli::Command& group);

// Add the five share sub-commands in their standalone form (shorter helps) directly under a node.
void add_standalone_share_commands(cli::Command& node);

}  // namespace vesk::share
