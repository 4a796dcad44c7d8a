#pragma once

#include "cli/cli.hpp"

#include <string>
#include <vector>

namespace vesk::command_root {

// Return the root parser with the whole command tree, groups in their listing order.
cli::Parser build_parser();

// Return the root parser for one command line: every group listed, only the group it names built (the whole tree
// when it names none exactly).
cli::Parser build_parser_for(const std::vector<std::string>& argv);

// Return the reduced strip tool: test and text directly under the root.
cli::Parser build_strip_parser();

// Return the standalone share tool: the five share sub-commands under the root.
cli::Parser build_share_parser();

// Parse the arguments (without the program name), call the bound handler, return the exit status.
int main(const std::vector<std::string>& argv);

// The same for the reduced strip tool.
int strip_main(const std::vector<std::string>& argv);

// The same for the standalone share tool.
int share_main(const std::vector<std::string>& argv);

}  // namespace vesk::command_root
