#include "vault/commands.hpp"

#include "vault/backup.hpp"
#include "vault/passphrase_change.hpp"
#include "vault/vault.hpp"

#include "cli/cli.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

#include <algorithm>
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
    // Ids and dates come from files a bundle may have carried in: shown with control characters written out.
    std::cout << core::visible_text(id) << "\t" << core::visible_text(created) << "\n";
  }
  return 0;
}

int vault_view(const cli::Args& args) {
  std::cout << core::dump_json(view_project(Project::at(args.text("project"), args.vault_root()), args.text("tier")));
  return 0;
}

int secret_add(const cli::Args& args) {
  const Project project = Project::open(args.text("project"), args.vault_root());
  // Wiped on every way out, a failure included. The first secret seals the envelope: its passphrase is new.
  std::error_code ec;
  std::string passphrase = fs::exists(project / IDENTITY_ENC, ec)
                               ? resolve_passphrase(args.get("passphrase"))
                               : resolve_new_passphrase(args.get("passphrase"), "New passphrase for the secrets: ");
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

int passphrase_change(const cli::Args& args) {
  const Project project = Project::open(args.text("project"), args.vault_root());
  std::error_code ec;
  if (!fs::exists(project / IDENTITY_ENC, ec)) throw core::NotFound("identity envelope not found");
  std::string current = resolve_passphrase(args.get("passphrase"), "Current passphrase: ");
  core::WipeOnExit current_wiper(&current);
  std::string replacement = resolve_replacement_passphrase(args.get("new_passphrase"));
  core::WipeOnExit replacement_wiper(&replacement);
  size_t count = change_passphrase(project, current, replacement);
  std::cout << "re-sealed " << count << " secret(s) of " << project.id() << " under the new passphrase\n";
  return 0;
}

int vault_backup(const cli::Args& args) {
  for (const auto& done : backup_vault(args.vault_root(), args.text("repo"), args.get("project"), args.flag("check"))) {
    std::cout << "backed up project=" << done.project_id << " snapshot=" << done.snapshot_id << " files=" << done.files
              << " bytes=" << done.bytes << "\n";
  }
  if (args.flag("check")) std::cout << "repository checked (structure and a 5% sample of the data)\n";
  return 0;
}

int vault_backups(const cli::Args& args) {
  auto snapshots = list_backups(args.text("repo"));
  if (args.flag("json")) {
    core::Json all = core::Json::array();
    for (const auto& s : snapshots) {
      all.push_back(core::Json{{"project_id", s.project_id}, {"snapshot_id", s.snapshot_id}, {"short_id", s.short_id},
                               {"time", s.time}, {"host", s.host}});
    }
    std::cout << core::dump_json(all);
    return 0;
  }
  // Grouped by project, each project's snapshots oldest first.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const auto& a, const auto& b) { return a.project_id < b.project_id; });
  for (const auto& s : snapshots) {
    std::cout << s.project_id << "\t" << s.short_id << "\t" << s.time.substr(0, 19) << "\t" << s.host << "\n";
  }
  return 0;
}

int vault_restore(const cli::Args& args) {
  auto done = restore_project(args.vault_root(), args.text("repo"), args.text("project"), args.get("snapshot"),
                              args.get("as"));
  std::cout << "restored project=" << done.project_id << " snapshot=" << done.snapshot_id << " → "
            << done.project_path.string() << "\n";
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

// The project's lock, taken before this runs, has already completed or discarded any unfinished change (and
// recorded it in the audit log); what is left to do is to say so.
int vault_recover(const cli::Args& args) {
  const Project project = Project::open(args.text("project"), args.vault_root());
  if (auto pending = pending_journal(project.ensure())) throw core::InvalidValue(*pending);
  std::cout << "no unfinished change in " << project.id() << "\n";
  return 0;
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

  // The projects are locked one by one inside the command, while restic reads each.
  vault.command("backup", "back up the vault (or one project) to a restic repository")
      .option("--project", "only this project (default: every project of the vault)")
      .completes("project")
      .option("--repo", "restic repository (a folder, sftp:, s3:, rest: …); password from RESTIC_PASSWORD_FILE, "
                        "RESTIC_PASSWORD_COMMAND or a prompt")
      .required()
      .flag("--check", "then run restic check, reading a sample of the data")
      .read_only()
      .handler(vault_backup)
      .example("RESTIC_PASSWORD_FILE=~/.config/vesk/restic-pass vesk vault backup --repo /media/usb/vesk-backup");
  vault.command("backups", "list the vault's snapshots in a restic repository, by project")
      .option("--repo", "restic repository")
      .required()
      .flag("--json", "output as JSON array")
      .read_only()
      .handler(vault_backups);
  vault.command("restore", "restore a project from a restic repository (verified before it is put in place)")
      .option("--repo", "restic repository")
      .required()
      .option("--project", "project id")
      .required()
      .option("--snapshot", "snapshot id or its prefix (default: the project's latest)")
      .option("--as", "restore under this project id instead")
      .read_only()
      .handler(vault_restore);

  vault.group("passphrase", "the passphrase of a project's sealed secrets")
      .command("change", "re-seal every secret under a new passphrase (audited)")
      .option("--project", "project id")
      .required()
      .option("--passphrase", "current passphrase (or VESK_PASSPHRASE / prompt)")
      .option("--new-passphrase", "new passphrase (else the next stdin line with VESK_PASSPHRASE_STDIN=1, or a "
                                  "prompt asked twice)")
      .handler(passphrase_change);

  vault.command("recover", "complete (or discard) a change a run left unfinished; every changing command does so first")
      .option("--project", "project id")
      .required()
      .example("vesk vault recover --project rossi-2026")
      .handler(vault_recover);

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
