// Build-time tool: writes the manual page and the shell completion scripts from the command tree,
// so that what is installed always matches the parser.
#include "command_root/command_root.hpp"
#include "command_root/docs.hpp"
#include "core/fs.hpp"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_docs OUTPUT_DIR DATE\n";
    return 2;
  }
  try {
    namespace fs = std::filesystem;
    const fs::path out = argv[1];
    fs::create_directories(out);
    auto parser = vesk::command_root::build_parser();
    vesk::core::write_file_atomic(out / "vesk.1", vesk::command_root::manual_page(parser, argv[2]));
    vesk::core::write_file_atomic(out / "vesk.bash", vesk::command_root::bash_completion(parser));
    vesk::core::write_file_atomic(out / "_vesk", vesk::command_root::zsh_completion(parser));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "gen_docs: " << e.what() << "\n";
    return 1;
  }
}
