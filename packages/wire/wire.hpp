#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::wire {

// Add the `wire` group to the root's sub-commands.
void register_wire_parser(cli::Command& root);

}  // namespace vesk::wire
