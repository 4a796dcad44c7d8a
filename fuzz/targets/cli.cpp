// The command-line parser: any arguments (one per input line) either reach a command or end the parse
// with help (0) or a usage error (2); nothing throws and no handler runs.
#include "fuzz/targets.hpp"

#include "command_root/command_root.hpp"

#include <ostream>

namespace vesk::fuzz {

int fuzz_cli(const uint8_t* data, size_t size) {
  static const cli::Parser parser = command_root::build_parser();
  std::vector<std::string> argv;
  std::string_view text = as_text(data, size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    argv.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::ostream null_out(nullptr);
  std::ostream null_err(nullptr);
  cli::ParseResult result = parser.parse(argv, null_out, null_err);
  if (result.exit_status) {
    expect(*result.exit_status == 0 || *result.exit_status == 2,
           "the parser ended with status " + std::to_string(*result.exit_status));
  } else {
    expect(result.command != nullptr, "the parser neither ended nor chose a command");
  }
  return 0;
}

}  // namespace vesk::fuzz
