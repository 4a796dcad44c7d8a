#pragma once

#include "cli/cli.hpp"

namespace vesk::portal_fs {

// Add `fs` and its commands to the `portal` group.
void register_commands(cli::Command& portal);

}  // namespace vesk::portal_fs
