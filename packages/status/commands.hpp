#pragma once

#include "cli/cli.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vesk::status {

// Make `node` the `status` command.
void register_status_command(cli::Command& node);

// Add the hidden `ids` command the completion scripts call.
// `current_project` names the project when the command line does not.
void register_ids_command(cli::Command& group, std::function<std::optional<std::string>()> current_project);

}  // namespace vesk::status
