#include "portal_fs/portal_fs.hpp"

#include "command_root/cli.hpp"

namespace vesk::portal_fs {

void register_fs_parser(cli::Command&) {}

}  // namespace vesk::portal_fs
