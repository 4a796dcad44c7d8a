#include "playbook/playbook.hpp"

#include "command_root/cli.hpp"

namespace vesk::playbook {

void register_playbook_parser(cli::Command& root) { (void)root; }

void register_find_parser(cli::Command& root) { (void)root; }

}  // namespace vesk::playbook
