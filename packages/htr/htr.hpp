#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::htr {

// Add the `htr` group to the root's sub-commands.
void register_htr_parser(cli::Command& root);

}  // namespace vesk::htr
