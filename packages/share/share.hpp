#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::share {

// Add the share group to a command tree.
void register_share_parser(cli::Command& root);

// Add the five share sub-commands in their standalone form (shorter helps) directly under a node.
void add_standalone_share_commands(cli::Command& node);

}  // namespace vesk::share
