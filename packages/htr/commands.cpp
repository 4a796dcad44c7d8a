#include "htr/htr.hpp"

#include "command_root/cli.hpp"

namespace vesk::htr {

void register_htr_parser(cli::Command& root) {
  root.group("htr", "Transkribus HTR bridge (mock by default; no LLM-NAS)");
}

}  // namespace vesk::htr
