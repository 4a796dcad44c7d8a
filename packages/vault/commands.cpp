#include "vault/commands.hpp"

#include "vault/vault.hpp"

#include "cli/cli.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

#include <iostream>

namespace vesk::vault {

namespace {

int project_new(const cli::Args& args) {
  std::cout << create_project(args.text("project_id"), args.vault_root(),
                              args.flag("demo") ? ProjectKind::demo : ProjectKind::research)
                   .string()
            << "\n";
  return 0;
}

int project_list(const cli::Args& args) {
  auto projects = list_projects(args.vault_root());
  if (args.flag("json")) {
    core::Json all = core::Json::array();
    for (const auto& p : projects) all.push_back(p.metadata);
    std::cout << core::dump_json(all);
    return 0;
  }
  for (const auto& p : projects) {
    // Metadata without a usable project_id still shows its folder name.
    const auto& m = p.metadata;
    std::string id = m.is_object() && m.contains("project_id") && m["project_id"].is_string()
                         ? m["project_id"].get<std::string>()
                         : p.folder;
    std::string created = m.is_object() && m.contains("created") ? core::json_as_text(m["created"]) : "";
    std::cout << id << "\t" << created << "\n";
  }
  return 0;
}

int vault_view(const cli::Args& args) {
  std::cout << core::dump_json(view_project(Project::at(args.text("project"), args.vault_root()), args.text("tier")));
  return 0;
}

int secret_add(const cli::Args& args) {
  const Project project = Project::open(args.text("project"), args.vault_root());
  // Wiped on every way out, a failure included.
  std::string passphrase = resolve_passphrase(args.get("passphrase"));
  core::WipeOnExit passphrase_wiper(&passphrase);
  std::string value = resolve_secret_value(args.get("value"));
  core::WipeOnExit value_wiper(&value);
  std::string id = add_secret(project, args.text("person"), args.text("kind"), value, passphrase);
  std::cout << id << "\n";
  return 0;
}

int secret_reveal(const cli::Args& args) {
  const Project project = Project::open(args.text("project"), args.vault_root());
  std::string passphrase = resolve_passphrase(args.get("passphrase"));
  core::WipeOnExit passphrase_wiper(&passphrase);
  std::string value = reveal_secret(project, args.text("secret_id"), passphrase);
  core::WipeOnExit value_wiper(&value);
  std::cout << value << "\n";
  return 0;
}

int registry_list(const cli::Args& args) {
  std::cout << core::dump_json(get_registry(Project::at(args.text("project"), args.vault_root())));
  return 0;
}

}  // namespace

void register_project_commands(cli::Command& project) {
  project.command("new", "create project vault layout")
      .positional("PROJECT_ID", "project identifier")
      .flag("--demo", "a demo project: rehearsal ([SYNTHETIC]) evidence from cassettes and mocks may be approved")
      .handler(project_new)
      .example("vesk project new rossi-2026")
      .example("vesk project new rehearsal --demo");
  project.command("list", "list projects in vault root").flag("--json", "output as JSON array").handler(project_list);
}

void register_vault_commands(cli::Command& vault) {
  vault.command("view", "tiered view (never decrypts identity)")
      .option("--project", "project id")
      .required()
      .option("--tier", "which tier to show")
      .choices({TIERS[0], TIERS[1], TIERS[2]})
      .default_value(std::string("family_private"))
      .read_only()
      .handler(vault_view);

  auto& secret = vault.group("secret", "secret operations");
  secret.command("add", "add encrypted secret")
      .option("--project", "project id")
      .required()
      .option("--person", "person xref e.g. @I1@")
      .required()
      .option("--kind", "secret kind e.g. ssn")
      .required()
      .option("--value", "secret value (prefer VESK_SECRET_VALUE_STDIN=1; avoid argv on desktop)")
      .option("--passphrase", "or VESK_PASSPHRASE / prompt")
      .handler(secret_add)
      .example("printf '%s\\n%s\\n' \"$PASS\" \"$SSN\" | VESK_PASSPHRASE_STDIN=1 VESK_SECRET_VALUE_STDIN=1 \\")
      .example("    vesk vault secret add --project rossi-2026 --person @I1@ --kind ssn");
  secret.command("reveal", "reveal secret (audited)")
      .positional("SECRET_ID", "secret id to reveal")
      .option("--project", "project id")
      .required()
      .option("--passphrase", "or VESK_PASSPHRASE / prompt")
      .handler(secret_reveal);
  secret.group("registry", "non-secret registry metadata")
      .command("list", "list last4-only registry entries")
      .option("--project", "project id")
      .required()
      .read_only()
      .handler(registry_list);
}

}  // namespace vesk::vault
