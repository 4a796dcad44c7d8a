#include "ai/commands.hpp"

#include "ai/ai.hpp"

#include "capability/capability.hpp"
#include "cli/cli.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <iostream>

namespace vesk::ai {

namespace {

int pack_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  // --stdout wins over --out: the pack is printed and no file is written.
  // A pack is data leaving the vault: each one is on the record, with where it went.
  core::Json extra{{"people", args.list("person")}};
  if (args.flag("stdout")) {
    const std::string pack = build_context_pack(project, args.list("person"));
    extra["to"] = "stdout";
    vault::append_audit_event(project, "ai.pack", project.id(), std::nullopt, extra);
    std::cout << pack << "\n";
    return 0;
  }
  std::optional<fs::path> dest;
  if (auto out = args.get("out"); out && !out->empty()) dest = fs::path(*out);
  const fs::path written = write_context_pack(project, dest, args.list("person"));
  extra["to"] = written.string();
  vault::append_audit_event(project, "ai.pack", project.id(), std::nullopt, extra);
  std::cout << written.string() << "\n";
  return 0;
}

// Every capability domain's manifest, checked one by one and then for tools that two domains share.
int tools_cmd(const cli::Args& args) {
  capability::assert_exclusive();
  core::Json all = core::Json::object();
  for (const auto& domain : capability::list_domains()) all[domain] = capability::load_manifest(domain)["tools"];
  if (args.flag("json")) {
    std::cout << core::dump_json(all);
    return 0;
  }
  for (const auto& [domain, tools] : all.items()) {
    std::cout << domain << ":";
    for (const auto& tool : tools) std::cout << " " << tool.get<std::string>();
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

void register_commands(cli::Command& ai) {
  ai.command("pack", "write a strip-safe markdown pack (paste into Cursor / Claude)")
      .option("--project", "project id")
      .required()
      .option("--out", "optional output path (default: <vault>/<project>/ai/context-pack-DATE.md)")
      .flag("--stdout", "print pack to stdout instead of writing a file")
      .repeatable("--person", "an xref to list right after the applicant's line (repeatable)")
      .handler(pack_cmd)
      // The standard library's file failures read like the kit's own: the message alone.
      .failures(cli::FailureStyle::files_as_kit());
  ai.command("tools", "list the tools each capability domain offers an agent host (manifests checked: no tool in two domains)")
      .flag("--json", "print {domain: [tools]} as JSON")
      .read_only()
      .handler(tools_cmd)
      .example("vesk ai tools --json");
}

}  // namespace vesk::ai
