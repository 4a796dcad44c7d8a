#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::intake {

// Add the intake group to a command tree.
void register_intake_parser(cli::Command& root);

}  // namespace vesk::intake
