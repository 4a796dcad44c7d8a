#include "ai/ai.hpp"

#include "command_root/cli.hpp"

namespace vesk::ai {

void register_ai_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::ai
