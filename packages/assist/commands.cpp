#include "assist/commands.hpp"

#include "assist/assist.hpp"

#include "ai/ai.hpp"
#include "cli/cli.hpp"
#include "core/fs.hpp"
#include "playbook/playbook.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::assist {

namespace {

struct Context {
  std::string text;
  std::string source;
};

// Return the text to summarise and where it came from; nothing when neither a file nor a project is given.
std::optional<Context> choose_context(const cli::Args& args) {
  if (auto file = args.get("file"); file && !file->empty()) {
    return Context{decode_utf8_lossy(core::read_file(*file)), *file};
  }
  auto project = args.get("project");
  if (!project || project->empty()) return std::nullopt;
  const vault::Project resolved = vault::Project::open(*project, args.vault_root());
  if (args.flag("from_find")) {
    playbook::FindPlanFiles files = playbook::write_find_plan(vault::Project::at(*project, args.vault_root()));
    return Context{decode_utf8_lossy(core::read_file(files.md_path)), files.md_path.string()};
  }
  return Context{ai::build_context_pack(resolved), SOURCE_AI_PACK};
}

int summarize(const cli::Args& args) {
  std::optional<Context> context = choose_context(args);
  if (!context) {
    std::cerr << "error: need --project and/or --file\n";
    return 1;
  }
  // Live mode strips against the project's registry, so its secrets become their tokens; without a
  // project every full number is masked.
  strip::RegistryIndex registry;
  auto project = args.get("project");
  if (args.text("mode") == "live" && project && !project->empty()) {
    registry = strip::load_registry_index(vault::Project::at(*project, args.vault_root()));
  }
  SummaryResult result =
      summarize_text(context->text, args.text("mode"), args.get("model"), args.get("base"), registry);
  // A file name need not be UTF-8; the printed form must be.
  result.source = decode_utf8_lossy(context->source);
  if (args.flag("json")) {
    std::cout << core::dump_json(result.to_json());
    return 0;
  }
  std::cout << "assist summarize mode=" << result.mode << " source=" << *result.source << "\n"
            << visible_text(result.summary) << "\n";
  if (result.note) std::cout << "note: " << *result.note << "\n";
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {
  group.failures(cli::FailureStyle::prefixed("error: "));
  group
      .command("summarize", "summarize ai pack or FIND.md (never writes truth.ged)")
      .option("--project", "vault project id: summarize its AI context pack (or FIND.md with --from-find)")
      .option("--file", "raw markdown/text path")
      .flag("--from-find", "use playbook/FIND.md (rebuilds find plan first)")
      .option("--mode", "mock (default; nothing is sent) or live (the local chat server)")
      .choices({"mock", "live"})
      .default_value(std::string("mock"))
      .option("--model", "omlx model id (VESK_OMLX_MODEL)")
      .option("--base", "override VESK_OMLX_BASE")
      .flag("--json", "print the result as JSON")
      .handler(summarize);
}

}  // namespace vesk::assist
