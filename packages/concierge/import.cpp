// Importing: decrypt a bundle into the vault's private work folder, extract it there as a staged project,
// record the import in its own audit log (continuing the chain that came in the bundle), then move it
// into place.

#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "audit/audit.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"

namespace vesk::concierge {

core::Json ImportResult::to_json() const {
  core::Json j = core::Json::object();
  j["project_id"] = project_id;
  j["project_path"] = project_path.string();
  j["method"] = method;
  j["bundle"] = bundle.string();
  return j;
}

ImportResult import_bundle(const fs::path& bundle, std::string_view passphrase,
                           const std::optional<std::string>& project_id, const std::optional<std::string>& vault_root,
                           const std::string& actor) {
  fs::path path = core::resolve_path(core::expand_user(bundle));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("bundle not found: " + bundle.string());
  if (passphrase.empty()) throw core::InvalidValue("passphrase required");

  fs::path root = vault::get_vault_root(vault_root);
  fs::create_directories(root);
  std::string method;
  // The decrypted tar and the staged project stay in the vault's private work folder, never in a shared
  // temporary folder; the next run removes what a killed one left there.
  detail::VaultWorkFolder work(root, "import-");
  fs::path tar = work.path() / "bundle.tar";
  method = decrypt_bundle_file(path, passphrase, tar);
  std::string id = detail::stage_and_publish(
      tar, root, project_id, work.path(), [&](const std::string&, const fs::path& staged) {
        // Recorded before the project becomes visible, so it appears with its import already on record.
        audit::append_event(staged / vault::AUDIT_LOG, actor, "concierge.import", path.filename().string(),
                            core::Json{{"method", method}});
      });
  return {id, root / id, method, path};
}

}  // namespace vesk::concierge
