#pragma once

#include "cli/cli.hpp"

namespace vesk::playbook {

// Add the playbook commands to their group.
void register_playbook_commands(cli::Command& group);
// Add the find commands to their group.
void register_find_commands(cli::Command& group);

}  // namespace vesk::playbook
