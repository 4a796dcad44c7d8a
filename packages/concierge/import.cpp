// Importing: decrypt a bundle into a private work folder, extract it as a project, record the import in
// the project's own audit log (continuing the chain that came in the bundle).

#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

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

  std::string method;
  std::string id;
  fs::path root = vault::get_vault_root(vault_root);
  {
    detail::WorkFolder work("vesk-concierge-import-");
    fs::path tar = work.path() / "out.tar";
    method = decrypt_bundle_file(path, passphrase, tar);
    fs::create_directories(root);
    id = extract_bundle_tar(tar, root, project_id);
  }
  fs::path project = vault::project_dir(id, root.string());
  vault::append_audit_event(id, "concierge.import", path.filename().string(), actor, root.string(),
                            core::Json{{"method", method}});
  return {id, project, method, path};
}

}  // namespace vesk::concierge
