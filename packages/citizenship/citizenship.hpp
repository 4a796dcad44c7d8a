#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::citizenship {

// Add the citizenship group to a command tree.
void register_citizenship_parser(cli::Command& root);

}  // namespace vesk::citizenship
