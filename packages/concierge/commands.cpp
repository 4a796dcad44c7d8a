#include "concierge/concierge.hpp"

#include "command_root/cli.hpp"

namespace vesk::concierge {

void register_concierge_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::concierge
