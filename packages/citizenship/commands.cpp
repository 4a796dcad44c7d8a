#include "citizenship/citizenship.hpp"

#include "command_root/cli.hpp"

namespace vesk::citizenship {

void register_citizenship_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::citizenship
