#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::strip {

// Add the strip group (test, text) to a command tree.
void register_strip_commands(cli::Command& root);

// Add the strip commands directly under a node (the reduced strip tool mounts them at its root).
void add_strip_leaf_commands(cli::Command& node);

}  // namespace vesk::strip
