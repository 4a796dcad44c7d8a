#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::portal_fs {

// Add `fs` and its `run` command to the `portal` group.
void register_fs_parser(cli::Command& portal);

}  // namespace vesk::portal_fs
