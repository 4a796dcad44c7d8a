#include "command_root/command_root.hpp"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = vesk::command_root::share_main(args);
  std::cout.flush();
  return status;
}
