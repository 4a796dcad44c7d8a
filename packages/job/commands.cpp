#include "job/commands.hpp"

#include "job/job.hpp"

#include "cli/cli.hpp"
#include "concierge/concierge.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "playbook/playbook.hpp"

#include <exception>
#include <iostream>

namespace vesk::job {

namespace {

int run_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  JobOptions options;
  options.portals = playbook::split_comma_list(args.text("portals"));
  options.antenati_mode = args.text("antenati_mode");
  options.image_url = args.get("image_url");
  options.max_tasks = args.integer("max_tasks").value_or(DEFAULT_MAX_TASKS);
  const JobResult result = run_client_job(project, options);
  // With --json, standard output carries the document alone; the summary goes to standard error.
  std::ostream& human = args.flag("json") ? std::cerr : std::cout;
  human << "job run: project=" << project.id() << " subjects=" << result.subjects << " tasks=" << result.tasks_planned
        << " packets=" << result.evidence_packets << " pending=" << result.pending_proposals
        << " (auto_approve=false)\n";
  if (size_t identical = result.identical_packets(); identical > 0) {
    human << "  identical packets already in the inbox: " << identical << " (no copies landed)\n";
  }
  for (const auto& step : NEXT_STEPS) human << "  next: " << step << "\n";
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

int export_cmd(const cli::Args& args) {
  // The bundle passphrase comes as for the concierge commands: standard input and the environment keep
  // it out of the process list, where a command-line option is there for every user to read.
  std::optional<std::string> passphrase = args.get("passphrase");
  if (args.text("kind") == "concierge") passphrase = concierge::find_bundle_passphrase(passphrase);
  core::WipeOnExit wiper(passphrase ? &*passphrase : nullptr);
  core::Json result =
      export_deliverable(vault::Project::at(args.text("project"), args.vault_root()), args.text("kind"), passphrase);
  // The summary line is the document on one line: with --json the document alone says it all.
  if (args.flag("json")) {
    std::cout << core::dump_json(result);
  } else {
    std::cout << "job export: " << core::dump_json_line(result) << "\n";
  }
  return 0;
}

}  // namespace

void register_commands(cli::Command& job) {
  // Every failure of the loop reads the same way; the message names what went wrong.
  job.failures(cli::FailureStyle::prefixed("error: "));
  job.command("run", "find plan + portal pulls; never auto-approves truth.ged")
      .option("--project", "vault project id")
      .required()
      .option("--portals", "comma list (default fs,antenati,ancestry)")
      .default_value(std::string("fs,antenati,ancestry"))
      .option("--antenati-mode", "antenati pull mode (live needs --image-url or VESK_ANTENATI_LIVE_STUB=1)")
      .choices({"cassette", "live"})
      .default_value(std::string("cassette"))
      .option("--image-url", "live antenati image HTTPS URL")
      .integer("--max-tasks", "keep the first N planned tasks (0: all)")
      .default_value(DEFAULT_MAX_TASKS)
      .flag("--json", "also print the run result as JSON")
      .example("vesk job run --project rossi-2026")
      .handler(run_cmd);
  job.command("export", "share|ai|concierge deliverable (after Approve)")
      .option("--project", "vault project id")
      .required()
      .option("--kind", "deliverable to produce")
      .choices({"share", "ai", "concierge"})
      .default_value(std::string("share"))
      .option("--passphrase", "required for --kind concierge")
      .flag("--json", "also print the result as JSON")
      .example("vesk job export --project rossi-2026 --kind ai")
      .handler(export_cmd);
}

}  // namespace vesk::job
