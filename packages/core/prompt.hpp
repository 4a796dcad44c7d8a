#pragma once

#include <optional>
#include <string>

namespace vesk::core {

// True when standard input is a terminal.
bool stdin_is_terminal();

// Print a prompt on standard error and read one line from the terminal without echo;
// nothing at end of input.
std::optional<std::string> prompt_hidden(const std::string& prompt);

// Read one line from standard input without its line feed; nothing at end of input.
std::optional<std::string> read_stdin_line();

}  // namespace vesk::core
