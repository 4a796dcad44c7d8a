#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::portal_ancestry {

// Add `ancestry` and its `run` command to the `portal` group.
void register_ancestry_parser(cli::Command& portal);

// Create the `portal` group among the root's sub-commands and add fs, antenati and ancestry to it.
void register_portal_parser(cli::Command& root);

}  // namespace vesk::portal_ancestry
