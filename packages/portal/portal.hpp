#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::portal {

// Add the `portal` group to the root's sub-commands.
void register_portal_parser(cli::Command& root);

}  // namespace vesk::portal
