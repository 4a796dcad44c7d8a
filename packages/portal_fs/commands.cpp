#include "portal_fs/portal_fs.hpp"

#include "command_root/cli.hpp"
#include "core/errors.hpp"

#include <iostream>

namespace vesk::portal_fs {

namespace {

int fs_run(const cli::Args& args) {
  try {
    core::Json result =
        run_task(fs::path(args.text("task")), args.text("project"), args.text("mode"), args.vault_root());
    std::cout << "fs mode=" << core::json_as_text(result["mode"]) << " task=" << core::json_as_text(result["task_id"])
              << " packet=" << core::json_as_text(result["packet_id"]) << " ark=" << core::json_as_text(result["ark"])
              << " \u2192 " << core::json_as_text(result["packet_path"]) << "\n";
    if (args.flag("json")) std::cout << core::dump_json(result);
    return 0;
  } catch (const core::BudgetExceeded& e) {
    std::cerr << "error: budget exceeded: " << e.what() << "\n";
    return 2;
  } catch (const core::ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    return report_failure(e);
  }
}

}  // namespace

int report_failure(const std::exception& e) {
  const bool own_message = dynamic_cast<const core::Error*>(&e) && !dynamic_cast<const core::SystemError*>(&e);
  std::cerr << (own_message ? "" : "error: ") << e.what() << "\n";
  return 1;
}

void register_fs_parser(cli::Command& portal) {
  portal.group("fs", "FamilySearch adapter (cassette default; live-stub behind VESK_FS_LIVE)")
      .command("run", "run FS task \u2192 HUMAN_GATE evidence (never writes truth.ged)")
      .option("--project", "vault project id")
      .required()
      .option("--task", "path to playbook task.json (portal must be fs)")
      .required()
      .option("--mode", "cassette (default, synthetic) or live (stub client; no real HTTP in tests)")
      .choices({"cassette", "live"})
      .default_value(std::string("cassette"))
      .flag("--json", "also print machine-readable JSON")
      .handler(fs_run);
}

}  // namespace vesk::portal_fs
