#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::temp_mail {

// Add the `mail` group to the root's sub-commands.
void register_mail_parser(cli::Command& root);

}  // namespace vesk::temp_mail
