#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::assist {

// Add the `assist` group to the root's sub-commands.
void register_assist_parser(cli::Command& root);

}  // namespace vesk::assist
