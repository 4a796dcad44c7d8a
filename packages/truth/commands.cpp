#include "truth/truth.hpp"

#include "command_root/cli.hpp"

namespace vesk::truth {

void register_truth_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::truth
