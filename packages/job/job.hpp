#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::job {

// Add the `job` group to the root's sub-commands.
void register_job_parser(cli::Command& root);

}  // namespace vesk::job
