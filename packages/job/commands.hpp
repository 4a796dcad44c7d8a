#pragma once

#include "cli/cli.hpp"

namespace vesk::job {

// Add the job commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::job
