#pragma once

#include "truth/gedcom.hpp"

namespace vesk::cli {
class Command;
}

namespace vesk::truth {

// Add the truth group to a command tree.
void register_truth_parser(cli::Command& root);

}  // namespace vesk::truth
