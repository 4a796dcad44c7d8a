#include "temp_mail/temp_mail.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"

namespace vesk::temp_mail {

fs::path bind_address(const vault::Project& target, const std::string& address, const std::string& purpose,
                      const std::string& note) {
  const fs::path& project = target.ensure();
  const std::string trimmed(core::trim(address));
  if (trimmed.find('@') == std::string::npos) throw core::InvalidValue("address must look like an email");

  // Only where the token is kept is recorded, never the token itself.
  core::Json binding = core::Json::object();
  binding["schema_version"] = 1;
  binding["project_id"] = target.id();
  binding["address"] = trimmed;
  binding["purpose"] = purpose;
  binding["bound_at"] = core::utc_now_iso();
  binding["note"] = note;
  binding["jwt_location"] = JWT_LOCATION;

  const fs::path path = project / BINDING_FILE;
  fs::create_directories(path.parent_path());
  core::write_json_file(path, binding);
  return path;
}

std::optional<core::Json> load_binding(const vault::Project& project) {
  const fs::path path = project.ensure() / BINDING_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return core::read_json_file(path);
}

}  // namespace vesk::temp_mail
