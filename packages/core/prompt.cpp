#include "core/prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace vesk::core {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    if (line.empty()) return std::nullopt;
  }
  return line;
}

std::optional<std::string> prompt_hidden(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  termios old{};
  bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto line = read_stdin_line();
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!line) std::cerr << "\n";
  return line;
}

}  // namespace vesk::core
