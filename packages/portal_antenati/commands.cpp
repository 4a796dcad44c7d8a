#include "portal_antenati/commands.hpp"

#include "portal_antenati/portal_antenati.hpp"
#include "portal/portal.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"

#include <iostream>

namespace vesk::portal_antenati {

namespace {

int antenati_run(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  AntenatiOptions options;
  options.mode = args.text("mode");
  options.output_dir = args.text("output_dir");
  if (auto task = args.get("task")) set_task_argument(options, *task);
  // A run that finds what the inbox already holds points to that packet rather than landing a copy.
  options.context.on_identical = truth::OnIdentical::point_to_it;
  options.image_url = args.get("image_url");
  options.max_requests = args.integer("max_requests");
  options.max_bytes = args.integer("max_bytes");
  const portal::RunResult result = run_antenati(project, options);
  // With --json the standard output carries the document alone; the summary line moves to standard error.
  std::ostream& human = args.flag("json") ? std::cerr : std::cout;
  human << "antenati " << result.mode << ": packet=" << result.packet_id << " blob=" << result.image.local_path
        << " \u2192 " << result.packet_path.string() << "\n";
  human << portal::not_landed_line(result);
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

}  // namespace

void register_commands(cli::Command& portal) {
  portal.group("antenati", "Antenati IIIF \u2192 local disk only (no CDN/upload)")
      .command("run", "pull IIIF into vault raw/ + HUMAN_GATE evidence packet")
      .option("--project", "project id")
      .required()
      .option("--mode", "cassette=synthetic; live=HTTPS image URL (or VESK_ANTENATI_LIVE_STUB=1)")
      .choices({"cassette", "live"})
      .default_value(std::string("cassette"))
      .option("--output-dir", "destination under project vault (default raw/)")
      .default_value(std::string(DEFAULT_OUTPUT_DIR))
      .option("--task", "optional playbook task: a task id of the project's plan (playbook/tasks/{id}.json) or a task.json path (portal must be antenati)")
      .option("--image-url", "live mode: HTTPS IIIF/image URL to fetch into raw/")
      .integer("--max-requests", "live mode budget override (default from task or 5)")
      .integer("--max-bytes", "live mode max response bytes (default 15MiB)")
      .flag("--json", "also print machine-readable result JSON")
      .handler(antenati_run)
      .failures(cli::FailureStyle::prefixed("error: ").with_kind(core::ErrorKind::budget_exceeded,
                                                                 "error: budget exceeded: "));
}

}  // namespace vesk::portal_antenati
