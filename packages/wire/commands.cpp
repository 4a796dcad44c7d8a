#include "wire/wire.hpp"

#include "command_root/cli.hpp"

namespace vesk::wire {

void register_wire_parser(cli::Command& root) {
  root.group("wire", "composition root / golden-path demo (W)");
}

}  // namespace vesk::wire
