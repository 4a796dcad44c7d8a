#include "concierge/commands.hpp"

#include "concierge/concierge.hpp"

#include "cli/cli.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "vault/passphrase_change.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::concierge {

namespace {

// With --json the standard output carries the document alone; the summary line moves to standard error.
std::ostream& human(const cli::Args& args) { return args.flag("json") ? std::cerr : std::cout; }

int pack(const cli::Args& args) {
  const vault::Project project = vault::Project::open(args.text("project"), args.vault_root());
  // A bundle already made may be in the client's hands with its passphrase: never replace it unasked, and say so
  // before asking for a passphrase.
  const bool use_age = !args.flag("fernet") && age_available();
  const fs::path planned = bundle_path_for(project, args.get("output"), use_age ? AGE_SUFFIX : FERNET_SUFFIX);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(planned, ec)) && !args.flag("force")) {
    throw core::AlreadyExists("bundle already exists: " + planned.string() +
                              "; not replaced (pass --force to replace it, or --output for another name)");
  }
  // The bundle is sealed anew: a passphrase typed at a terminal is asked twice.
  std::string passphrase = vault::resolve_new_passphrase(args.get("passphrase"), "Bundle passphrase: ");
  core::WipeOnExit wiper(&passphrase);
  if (fs::exists(fs::symlink_status(planned, ec)) && args.flag("force")) {
    std::cerr << "replacing the existing bundle " << planned.string() << " (--force)\n";
  }
  PackResult result = pack_project(project, passphrase, args.get("output"), args.get("destroy_by"),
                                   args.text("operator"), !args.flag("fernet"));
  human(args) << "packed project=" << result.project_id << " method=" << result.method
            << " destroy_by=" << result.destroy_by << " \u2192 " << result.bundle_path.string() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

int import(const cli::Args& args) {
  std::string bundle = args.text("bundle");
  std::error_code ec;
  if (!fs::is_regular_file(bundle, ec)) throw core::NotFound("bundle not found: " + bundle);
  std::string passphrase = resolve_bundle_passphrase(args.get("passphrase"));
  core::WipeOnExit wiper(&passphrase);
  ImportResult result = import_bundle(bundle, passphrase, args.get("project"), args.vault_root(), args.text("operator"));
  human(args) << "imported project=" << result.project_id << " method=" << result.method << " \u2192 "
            << result.project_path.string() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

int destroy_checklist(const cli::Args& args) {
  std::string project = args.text("project");
  fs::path output = args.get("output").value_or(project + "-DESTROY-CHECKLIST.md");
  fs::path written = write_destroy_checklist(vault::Project::at(project, args.vault_root()), output);
  std::cout << "wrote destroy checklist \u2192 " << written.string() << "\n";
  return 0;
}

int destroy(const cli::Args& args) {
  DestroyResult result =
      destroy_project(vault::Project::at(args.text("project"), args.vault_root()), args.text("confirm"),
                      args.text("operator"));
  human(args) << "destroyed project=" << result.project_id << " path=" << result.path.string() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {
  group.command("pack", "tar project + encrypt (age preferred, Fernet fallback)")
      .option("--project", "project id")
      .required()
      .option("--output", "output bundle path or directory")
      .option("--passphrase", "bundle passphrase (else prompt)")
      .option("--destroy-by", "retention destroy-by date YYYY-MM-DD (default +90d)")
      .option("--operator", "audit actor")
      .default_value(std::string("operator"))
      .flag("--fernet", "force Fernet/AES fallback even if age is installed")
      .flag("--json", "also print result JSON")
      .flag("--force", "replace an existing bundle of the same name")
      .handler(pack)
      // The kit's own failures read as their message, except the bundle cipher's; anything else is marked.
      .failures(cli::FailureStyle{.prefix = "",
                                  .bare = {},
                                  .other_prefix = "error: ",
                                  .filesystem_prefix = "",
                                  .kind_prefix = {{core::ErrorKind::crypto, "error: "}},
                                  .status = {}});
  group.command("import", "decrypt + extract bundle into vault (stub)")
      .option("--bundle", "path to .age or .fernet bundle")
      .required()
      .option("--project", "override project id on extract")
      .option("--passphrase", "bundle passphrase (else prompt)")
      .option("--operator", "audit actor")
      .default_value(std::string("operator"))
      .flag("--json", "also print machine-readable JSON")
      .handler(import)
      .failures(cli::FailureStyle::prefixed("error: ").except_bare(
          {core::ErrorKind::not_found, core::ErrorKind::invalid_value, core::ErrorKind::already_exists}));
  group.command("destroy-checklist", "write DESTROY-CHECKLIST.md runbook")
      .option("--project", "project id")
      .required()
      .option("--output", "markdown output path")
      .handler(destroy_checklist)
      .failures(cli::FailureStyle::prefixed("error: "));
  group.command("destroy", "shred local project after --confirm DESTROY")
      .option("--project", "project id")
      .required()
      .option("--confirm", "must be exactly DESTROY")
      .required()
      .option("--operator", "audit actor")
      .default_value(std::string("operator"))
      .flag("--json", "also print machine-readable JSON")
      .handler(destroy)
      .failures(cli::FailureStyle::prefixed("error: ").except_bare(
          {core::ErrorKind::not_found, core::ErrorKind::invalid_value}));
}

}  // namespace vesk::concierge
