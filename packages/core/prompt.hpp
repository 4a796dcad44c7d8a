#pragma once

#include <optional>
#include <string>

namespace vesk::core {

// True when standard input is a terminal.
bool stdin_is_terminal();

// Print a prompt on standard error and read one line from the terminal without echo;
// nothing at end of input.
std::optional<std::string> prompt_hidden(const std::string& prompt);

// Ask twice without echo, for a secret that is about to seal something new (one slip of a finger would lock it
// away): the answer, or nothing at end of input; throw InvalidValue with `mismatch` when the two answers differ.
std::optional<std::string> prompt_hidden_confirmed(const std::string& prompt, const std::string& again,
                                                   const std::string& mismatch);

// Read one line from standard input without its line feed; nothing at end of input.
std::optional<std::string> read_stdin_line();

}  // namespace vesk::core
