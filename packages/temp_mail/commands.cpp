#include "temp_mail/temp_mail.hpp"

#include "command_root/cli.hpp"

namespace vesk::temp_mail {

void register_mail_parser(cli::Command& root) {
  root.group("mail", "temp-mail for portal signup hygiene (CF temp-email compatible)");
}

}  // namespace vesk::temp_mail
