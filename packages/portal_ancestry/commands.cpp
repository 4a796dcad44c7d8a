#include "portal_ancestry/commands.hpp"

#include "portal_ancestry/portal_ancestry.hpp"
#include "portal/portal.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"

#include <iostream>

namespace vesk::portal_ancestry {

namespace {

int ancestry_run(const cli::Args& args) {
  std::optional<core::Json> query;
  auto name = args.get("name");
  auto place = args.get("place");
  if (name || place) {
    query = core::Json::object();
    (*query)["name"] = name.value_or("");
    (*query)["place_hint"] = place.value_or("");
    (*query)["ladder"] = LADDER;
    (*query)["no_train"] = true;
  }
  std::optional<std::vector<std::string>> person_refs;
  if (auto person = args.get("person")) person_refs = std::vector<std::string>{*person};
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::optional<fs::path> task_path;
  if (auto task = args.get("task")) task_path = portal::resolve_task_argument(project, *task);
  // A run that finds what the folder already holds points to that packet rather than landing a copy.
  const portal::RunResult result = run(project, args.text("mode"), task_path, query, person_refs,
                                          args.get("output_dir"), truth::OnIdentical::point_to_it);
  // With --json the standard output carries the document alone; the summary line moves to standard error.
  std::ostream& human = args.flag("json") ? std::cerr : std::cout;
  human << "ancestry mode=" << result.mode << " task=" << result.task_id << " packet=" << result.packet_id
        << " \u2192 " << result.packet_path.string() << "\n";
  human << portal::not_landed_line(result);
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

}  // namespace

void register_commands(cli::Command& portal) {
  portal.group("ancestry", "Ancestry-class research assist (cassette; no train-on-content)")
      .command("run", "run cassette research \u2192 HUMAN_GATE evidence (never writes truth.ged)")
      .option("--project", "vault project id")
      .required()
      .option("--mode", "cassette-only in v1 (synthetic; no live pedigree)")
      .required()
      .choices({"cassette"})
      .option("--task", "optional playbook task: a task.json path or a task id of the project's plan (portal must be ancestry)")
      .option("--name", "optional query name (synthetic cassette)")
      .option("--place", "optional place hint")
      .option("--person", "optional GEDCOM xref (default @UNKNOWN@)")
      .option("--output-dir", "evidence output dir under project (default inbox/evidence; refuses train/corpus/finetune)")
      .flag("--json", "also print machine-readable JSON")
      .handler(ancestry_run)
      // The kit's own failures read as their message (a refused training path ends with 2), the rest with "error: ".
      .failures(cli::FailureStyle::own_messages_alone("error: "));
}

}  // namespace vesk::portal_ancestry
