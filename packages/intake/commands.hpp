#pragma once

#include "cli/cli.hpp"

namespace vesk::intake {

// Add the intake commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::intake
