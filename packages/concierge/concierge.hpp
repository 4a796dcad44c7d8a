#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::concierge {

// Add the concierge group to a command tree.
void register_concierge_parser(cli::Command& root);

}  // namespace vesk::concierge
