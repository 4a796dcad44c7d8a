#pragma once

#include "cli/cli.hpp"

namespace vesk::temp_mail {

// Add the temp_mail commands to their group.
void register_commands(cli::Command& group);

}  // namespace vesk::temp_mail
