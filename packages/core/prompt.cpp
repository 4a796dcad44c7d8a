#include "core/prompt.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"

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

std::optional<std::string> prompt_hidden_confirmed(const std::string& prompt, const std::string& again,
                                                   const std::string& mismatch) {
  auto first = prompt_hidden(prompt);
  if (!first) return std::nullopt;
  WipeOnExit first_wiper(&*first);
  auto second = prompt_hidden(again);
  if (!second) return std::nullopt;
  WipeOnExit second_wiper(&*second);
  if (!constant_time_equal(*first, *second)) throw InvalidValue(mismatch);
  std::string answer = *first;
  return answer;
}

}  // namespace vesk::core
