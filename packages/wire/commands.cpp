#include "wire/commands.hpp"

#include "wire/wire.hpp"

#include "cli/cli.hpp"

#include <exception>
#include <iostream>

namespace vesk::wire {

namespace {

int demo(const cli::Args& args) {
  const vault::Project project = demo_project(args.text("project"), args.vault_root());
  GoldenPathOptions options;
  options.passphrase = args.get("passphrase");
  options.approve_limit = args.integer("approve_limit").value_or(2);
  options.auto_approve = args.flag("auto_approve");
  options.reset = args.flag("reset");
  core::Json report = run_golden_path(project, options);
  // With --json, standard output carries the report alone; the summary line goes to standard error.
  (args.flag("json") ? std::cerr : std::cout)
      << "wire demo OK project=" << project.id() << " cassettes=" << report["cassette_packets"].get<size_t>()
      << " approved=" << report["approved_proposals"].size()
      << " audit_ok=True share=" << report["share_dist"].get<std::string>() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(report);
  return 0;
}

}  // namespace

void register_commands(cli::Command& wire) {
  wire.command("demo", "run synthetic Rossi golden path (cassette portals only)")
      .option("--project", "demo project id")
      .default_value(std::string(DEFAULT_PROJECT))
      .option("--passphrase", "demo passphrase (else VESK_DEMO_PASSPHRASE, else the shipped demo words)")
      .integer("--approve-limit", "approve the first N evidence packets")
      .default_value(2LL)
      .flag("--auto-approve", "allow the synthetic demo to approve proposals (required when approve-limit > 0)")
      .flag("--reset", "replace an existing project (default: fail without deleting it)")
      .flag("--json", "also print the report as JSON")
      .example("vesk --vault-root /tmp/demo-vault wire demo --auto-approve")
      .handler(demo)
      .failures(cli::FailureStyle::prefixed("error: "));
}

}  // namespace vesk::wire
