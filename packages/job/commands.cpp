#include "job/job.hpp"

#include "command_root/cli.hpp"

namespace vesk::job {

void register_job_parser(cli::Command& root) {
  root.group("job", "ops client loop — find → portals → stop for Approve → export");
}

}  // namespace vesk::job
