#include "vault/vault.hpp"

#include "audit/record.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vesk::vault {

namespace {

void require_utf8(const std::string& text, const char* what) {
  if (!core::is_valid_utf8(text)) throw core::InvalidValue(std::string(what) + " must be valid UTF-8 text");
}

// The whole registry file; an empty registry when it does not exist.
core::Json load_registry_file(const fs::path& dir) {
  fs::path path = dir / REGISTRY_JSON;
  std::error_code ec;
  if (!fs::exists(path, ec)) return core::Json{{"secrets", core::Json::array()}};
  core::Json reg = core::read_json_file(path);
  if (!reg.is_object()) throw core::InvalidValue(std::string(REGISTRY_JSON) + " is not a JSON object");
  return reg;
}

// The protected object; an empty map when no envelope exists yet.
core::Json load_protected(const fs::path& dir, std::string_view passphrase) {
  fs::path path = dir / IDENTITY_ENC;
  std::error_code ec;
  if (!fs::exists(path, ec)) return core::Json::object();
  core::Json envelope;
  try {
    envelope = core::read_json_file(path);
  } catch (const core::InvalidValue&) {
    throw core::CryptoError("wrong passphrase or corrupted envelope");
  }
  core::Json secrets = decrypt_envelope(envelope, passphrase);
  if (!secrets.is_object()) throw core::CryptoError("wrong passphrase or corrupted envelope");
  return secrets;
}

}  // namespace

std::string last4_of(const std::string& value) {
  static const core::Regex digit(R"(\p{Nd})");
  auto digits = digit.find_all(value);
  if (digits.size() < 4) throw core::InvalidValue("secret value must contain at least 4 digits for last4");
  std::string out;
  for (size_t i = digits.size() - 4; i < digits.size(); ++i) out.append(digits[i].str());
  return out;
}

core::Json get_registry(const Project& project) {
  const fs::path& dir = project.ensure();
  core::Json reg = load_registry_file(dir);
  if (reg.contains("secrets") && core::is_truthy(reg["secrets"])) return reg["secrets"];
  return core::Json::array();
}

std::string add_secret(const Project& project, const std::string& person_xref, const std::string& kind,
                       const std::string& value, std::string_view passphrase) {
  const fs::path& dir = project.ensure();
  std::string secret_id = core::uuid4();
  require_utf8(value, "secret value");
  std::string last4 = last4_of(value);
  require_utf8(person_xref, "person");
  require_utf8(kind, "kind");

  // Read and check both files before writing either, so a failure leaves both as they were.
  core::Json registry = load_registry_file(dir);
  if (!registry.contains("secrets") || registry["secrets"].is_null()) registry["secrets"] = core::Json::array();
  if (!registry["secrets"].is_array()) throw core::InvalidValue(std::string(REGISTRY_JSON) + ": secrets is not a list");
  core::Json secrets = load_protected(dir, passphrase);

  secrets[secret_id] = core::Json{{"person_xref", person_xref}, {"kind", kind}, {"value", value}};
  core::Json envelope = encrypt_envelope(secrets, passphrase, project.id());
  for (auto& [id, entry] : secrets.items()) {
    if (entry.is_object() && entry.contains("value") && entry["value"].is_string()) {
      core::wipe(entry["value"].get_ref<std::string&>());
    }
  }
  registry["secrets"].push_back(core::Json{
      {"secret_id", secret_id}, {"person_xref", person_xref}, {"kind", kind}, {"last4", last4}});

  // Envelope, registry and audit entry are made together or not at all.
  Change change(dir);
  core::AtomicFile envelope_file(write_target(dir / IDENTITY_ENC), 0600);
  envelope_file.write(core::dump_json(envelope));
  core::AtomicFile registry_file(write_target(dir / REGISTRY_JSON));
  registry_file.write(core::dump_json(registry));
  envelope_file.flush();
  registry_file.flush();
  envelope_file.commit();
  registry_file.commit();
  audit::record_event(dir, "secret.add", secret_id, core::Json{{"person_xref", person_xref}, {"kind", kind}});
  change.commit();
  return secret_id;
}

std::string reveal_secret(const Project& project, const std::string& secret_id, std::string_view passphrase,
                          const std::optional<std::string>& actor) {
  const fs::path& dir = project.ensure();
  std::error_code ec;
  if (!fs::exists(dir / IDENTITY_ENC, ec)) throw core::NotFound("identity envelope not found");
  core::Json secrets;
  try {
    secrets = load_protected(dir, passphrase);
  } catch (const core::CryptoError&) {
    // A failed attempt on the secrets is part of the record a client may be shown.
    audit::record_event(dir, "secret.reveal_failed", secret_id, core::Json::object(), actor);
    throw;
  }
  if (!secrets.contains(secret_id)) throw core::UnknownKey("unknown secret_id: " + secret_id);
  const core::Json& entry = secrets[secret_id];
  std::string value = entry.is_object() && entry.contains("value") ? core::json_as_text(entry["value"]) : "";
  append_audit_event(project, "secret.reveal", secret_id, actor);
  return value;
}

core::Json view_project(const Project& project, const std::string& tier) {
  if (std::find(TIERS.begin(), TIERS.end(), tier) == TIERS.end()) {
    throw core::InvalidValue("invalid tier: '" + tier +
                             "'; expected one of ['family_private', 'identity_secret', 'public_tree']");
  }
  const fs::path& dir = project.ensure();
  core::Json meta = core::read_json_file(dir / VAULT_JSON);
  core::Json registry = get_registry(project);

  core::Json people = core::Json::array();
  std::error_code ec;
  if (fs::is_directory(dir / "people", ec)) {
    for (const auto& name : core::list_dir_sorted(dir / "people")) {
      if (!name.ends_with(".json")) continue;
      core::Json stub = core::Json::object();
      try {
        core::Json data = core::read_json_file(dir / "people" / name);
        if (data.is_object()) {
          stub["xref"] = data.contains("xref") && core::is_truthy(data["xref"]) ? data["xref"]
                                                                                 : core::Json(name.substr(0, name.size() - 5));
          stub["name"] = data.contains("name") ? data["name"] : core::Json(nullptr);
        }
        stub["file"] = name;
      } catch (const core::Error&) {
        stub = core::Json{{"file", name}, {"error", "unreadable"}};
      }
      people.push_back(stub);
    }
  }

  core::Json view = core::Json::object();
  view["project_id"] = project.id();
  view["tier"] = tier;
  view["vault"] = meta;
  view["people"] = people;
  view["registry"] = registry;
  view["paths"] = core::Json{{"project", dir.string()}};
  view["identity_secret"] = nullptr;
  view["note"] = "identity_secret not decrypted via view; use reveal_secret";
  return view;
}

}  // namespace vesk::vault
