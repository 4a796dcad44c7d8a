#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::tint {

// Add the `tint` group to the root's sub-commands.
void register_tint_parser(cli::Command& root);

}  // namespace vesk::tint
