#pragma once

#include "cli/cli.hpp"

namespace vesk::audit {

// Add the audit commands (verify, log) to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::audit
