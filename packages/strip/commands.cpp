#include "strip/strip.hpp"

#include "command_root/cli.hpp"

namespace vesk::strip {

void add_strip_leaf_commands(cli::Command& node) { (void)node; }

void register_strip_commands(cli::Command& root) { (void)root; }

}  // namespace vesk::strip
