#include "assist/assist.hpp"

#include "command_root/cli.hpp"

namespace vesk::assist {

void register_assist_parser(cli::Command& root) {
  root.group("assist", "optional local LLM assist via omlx (mock default; not HTR)");
}

}  // namespace vesk::assist
