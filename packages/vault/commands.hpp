#pragma once

#include "cli/cli.hpp"

namespace vesk::vault {

// Add the project commands to their group.
void register_project_commands(cli::Command& group);

// Add the vault commands to their group.
void register_vault_commands(cli::Command& group);

}  // namespace vesk::vault
