#pragma once

#include "cli/cli.hpp"

#include <string>

namespace vesk::command_root {

// Return a bash completion script for the parser's whole tree (groups, commands, options, choices).
std::string bash_completion(const cli::Parser& parser);

// Return a zsh completion script for the same tree.
std::string zsh_completion(const cli::Parser& parser);

// Return the manual page (roff, section 1) written from the tree and its help texts.
std::string manual_page(const cli::Parser& parser, const std::string& date);

}  // namespace vesk::command_root
