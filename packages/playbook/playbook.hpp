#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::playbook {

// Add the playbook group (plan, run) to a command tree.
void register_playbook_parser(cli::Command& root);

// Add the find group (plan, open) to a command tree.
void register_find_parser(cli::Command& root);

}  // namespace vesk::playbook
