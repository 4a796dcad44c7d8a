#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::ai {

// Add the ai group to a command tree.
void register_ai_parser(cli::Command& root);

}  // namespace vesk::ai
