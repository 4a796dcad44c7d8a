#include "tint/tint.hpp"

#include "command_root/cli.hpp"

namespace vesk::tint {

void register_tint_parser(cli::Command& root) {
  root.group("tint", "optional Tint Italian NLP (mock default; GPL isolate)");
}

}  // namespace vesk::tint
