#include "share/share.hpp"

#include "command_root/cli.hpp"

namespace vesk::share {

void register_share_parser(cli::Command& root) { (void)root; }

void add_standalone_share_commands(cli::Command& node) { (void)node; }

}  // namespace vesk::share
