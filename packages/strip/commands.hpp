#pragma once

#include "cli/cli.hpp"

namespace vesk::strip {

// Add the strip commands to their group.
void register_commands(cli::Command& group);

// Add the strip commands directly under a node (the reduced strip tool mounts them at its root).
void add_strip_leaf_commands(cli::Command& node);

}  // namespace vesk::strip
