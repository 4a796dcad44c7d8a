#pragma once

#include "cli/cli.hpp"

namespace vesk::assist {

// Add the assist commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::assist
