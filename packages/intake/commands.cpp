#include "intake/intake.hpp"

#include "command_root/cli.hpp"

namespace vesk::intake {

void register_intake_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::intake
