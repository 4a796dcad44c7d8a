#include "portal_fs/commands.hpp"

#include "portal_fs/portal_fs.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"

#include <iostream>

namespace vesk::portal_fs {

namespace {

int fs_run(const cli::Args& args) {
  // A run that finds what the inbox already holds points to that packet rather than landing a copy.
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  const RunResult result = run_task(portal::resolve_task_argument(project, args.text("task")), project, args.text("mode"),
                                    nullptr, truth::OnIdentical::point_to_it);
  // With --json the standard output carries the document alone; the summary line moves to standard error.
  std::ostream& human = args.flag("json") ? std::cerr : std::cout;
  human << "fs mode=" << result.mode << " task=" << result.task_id << " packet=" << result.packet_id
        << " ark=" << result.ark << " \u2192 " << result.packet_path.string() << "\n";
  human << portal::not_landed_line(result);
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

}  // namespace

void register_commands(cli::Command& portal) {
  portal.group("fs", "FamilySearch adapter (cassette default; live-stub behind VESK_FS_LIVE)")
      .command("run", "run FS task \u2192 HUMAN_GATE evidence (never writes truth.ged)")
      .option("--project", "vault project id")
      .required()
      .option("--task", "playbook task: a task.json path or a task id of the project's plan (portal must be fs)")
      .required()
      .option("--mode", "cassette (default, synthetic) or live (stub client; no real HTTP in tests)")
      .choices({"cassette", "live"})
      .default_value(std::string("cassette"))
      .flag("--json", "also print machine-readable JSON")
      .handler(fs_run)
      // The kit's own failures read as their message, the rest with "error: "; a spent budget ends with 2.
      .failures(cli::FailureStyle::own_messages_alone("error: ")
                    .with_kind(core::ErrorKind::budget_exceeded, "error: budget exceeded: ", 2));
}

}  // namespace vesk::portal_fs
