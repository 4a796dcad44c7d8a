#include "concierge/commands.hpp"

#include "concierge/concierge.hpp"

#include "cli/cli.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "vault/vault.hpp"

#include <functional>
#include <iostream>

namespace vesk::concierge {

namespace {

// Which failures a command prints with the "error: " prefix; the others print their message alone.
using Prefixed = std::function<bool(const std::exception&)>;

int guarded(const std::function<int()>& body, const Prefixed& prefixed) {
  try {
    return body();
  } catch (const core::ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << (prefixed(e) ? "error: " : "") << e.what() << "\n";
    return 1;
  }
}

template <typename... Kinds>
bool is_one_of(const std::exception& e) {
  return (... || (dynamic_cast<const Kinds*>(&e) != nullptr));
}

bool pack_prefixed(const std::exception& e) {
  if (is_one_of<BundleCryptoError>(e)) return true;
  return !is_one_of<core::Error, fs::filesystem_error>(e);
}

bool import_prefixed(const std::exception& e) {
  return !is_one_of<core::NotFound, core::InvalidValue, core::AlreadyExists>(e);
}

bool destroy_prefixed(const std::exception& e) { return !is_one_of<core::NotFound, core::InvalidValue>(e); }

int pack(const cli::Args& args) {
  return guarded(
      [&] {
        std::string project = args.text("project");
        vault::ensure_project(project, args.vault_root());
        std::string passphrase = resolve_bundle_passphrase(args.get("passphrase"));
        PackResult result;
        try {
          result = pack_project(project, passphrase, args.vault_root(), args.get("output"), args.get("destroy_by"),
                                args.text("operator"), !args.flag("fernet"));
        } catch (...) {
          core::wipe(passphrase);
          throw;
        }
        core::wipe(passphrase);
        std::cout << "packed project=" << result.project_id << " method=" << result.method
                  << " destroy_by=" << result.destroy_by << " \u2192 " << result.bundle_path.string() << "\n";
        if (args.flag("json")) std::cout << core::dump_json(result.to_json());
        return 0;
      },
      pack_prefixed);
}

int import(const cli::Args& args) {
  return guarded(
      [&] {
        std::string bundle = args.text("bundle");
        std::error_code ec;
        if (!fs::is_regular_file(bundle, ec)) throw core::NotFound("bundle not found: " + bundle);
        std::string passphrase = resolve_bundle_passphrase(args.get("passphrase"));
        ImportResult result;
        try {
          result = import_bundle(bundle, passphrase, args.get("project"), args.vault_root(), args.text("operator"));
        } catch (...) {
          core::wipe(passphrase);
          throw;
        }
        core::wipe(passphrase);
        std::cout << "imported project=" << result.project_id << " method=" << result.method << " \u2192 "
                  << result.project_path.string() << "\n";
        if (args.flag("json")) std::cout << core::dump_json(result.to_json());
        return 0;
      },
      import_prefixed);
}

int destroy_checklist(const cli::Args& args) {
  return guarded(
      [&] {
        std::string project = args.text("project");
        fs::path output = args.get("output").value_or(project + "-DESTROY-CHECKLIST.md");
        fs::path written = write_destroy_checklist(project, output, args.vault_root());
        std::cout << "wrote destroy checklist \u2192 " << written.string() << "\n";
        return 0;
      },
      [](const std::exception&) { return true; });
}

int destroy(const cli::Args& args) {
  return guarded(
      [&] {
        DestroyResult result =
            destroy_project(args.text("project"), args.text("confirm"), args.vault_root(), args.text("operator"));
        std::cout << "destroyed project=" << result.project_id << " path=" << result.path.string() << "\n";
        if (args.flag("json")) std::cout << core::dump_json(result.to_json());
        return 0;
      },
      destroy_prefixed);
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
      .handler(pack);
  group.command("import", "decrypt + extract bundle into vault (stub)")
      .option("--bundle", "path to .age or .fernet bundle")
      .required()
      .option("--project", "override project id on extract")
      .option("--passphrase", "bundle passphrase (else prompt)")
      .option("--operator", "audit actor")
      .default_value(std::string("operator"))
      .flag("--json", "also print machine-readable JSON")
      .handler(import);
  group.command("destroy-checklist", "write DESTROY-CHECKLIST.md runbook")
      .option("--project", "project id")
      .required()
      .option("--output", "markdown output path")
      .handler(destroy_checklist);
  group.command("destroy", "shred local project after --confirm DESTROY")
      .option("--project", "project id")
      .required()
      .option("--confirm", "must be exactly DESTROY")
      .required()
      .option("--operator", "audit actor")
      .default_value(std::string("operator"))
      .flag("--json", "also print machine-readable JSON")
      .handler(destroy);
}

}  // namespace vesk::concierge
