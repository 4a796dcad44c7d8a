#include "core/text.hpp"
#include "status/commands.hpp"

#include "core/json.hpp"
#include "status/status.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::status {

void register_status_command(cli::Command& node) {
  node.option("--project", "vault project id")
      .required()
      .flag("--json", "print the status as one JSON document")
      .read_only()
      .example("vesk status --project rossi-2026")
      .example("VESK_PROJECT=rossi-2026 vesk status --json | jq .next_steps")
      .handler([](const cli::Args& args) {
        core::Json status = project_status(vault::Project::at(args.text("project"), args.vault_root()));
        if (args.flag("json")) {
          std::cout << core::dump_json(status);
        } else {
          std::cout << render_status(status);
        }
        return 0;
      });
  node.set_description(
      "The project at a glance: the tree, intake, evidence and proposals, sealed secrets (last four only), research "
      "tasks, the citizenship checklist, the share site and the audit chain, then the next steps. Reads only.");
}

void register_ids_command(cli::Command& group, std::function<std::optional<std::string>()> current_project) {
  group.command("ids", "print the ids of one kind, one a line (for the completion scripts)")
      .hidden()
      .read_only()
      .positional("KIND", "what to list")
      .choices(ID_KINDS)
      .option("--project", "the project whose ids to list")
      .handler([current_project](const cli::Args& args) {
        std::optional<std::string> project = args.get("project");
        if (!project || project->empty()) project = current_project();
        for (const auto& id : list_ids(args.text("kind"), project, args.vault_root())) {
          // One id a line: an id holding a line break or another control character could pose as two, and
          // nobody can type it anyway.
          if (core::visible_text(id) == id) std::cout << id << "\n";
        }
        return 0;
      });
}

}  // namespace vesk::status
