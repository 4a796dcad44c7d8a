#pragma once

#include "cli/cli.hpp"

namespace vesk::concierge {

// Add the concierge commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::concierge
