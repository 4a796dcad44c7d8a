#include "intake/intake.hpp"

#include "vault/vault.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"

namespace vesk::intake {

core::Json load_manifest(const fs::path& project_path, const std::string& project_id) {
  fs::path path = project_path / MANIFEST_JSON;
  std::error_code ec;
  if (!fs::exists(path, ec)) return core::Json{{"project_id", project_id}, {"items", core::Json::array()}};

  core::Json manifest;
  try {
    manifest = core::read_json_file(path);
  } catch (const core::InvalidValue&) {
    // Text that does not parse holds no object either.
    throw core::InvalidValue("invalid manifest: " + path.string());
  }
  if (!manifest.is_object()) throw core::InvalidValue("invalid manifest: " + path.string());
  if (!manifest.contains("project_id")) manifest["project_id"] = project_id;
  if (!manifest.contains("items")) manifest["items"] = core::Json::array();
  if (!manifest["items"].is_array()) throw core::InvalidValue("invalid manifest items: " + path.string());
  return manifest;
}

fs::path save_manifest(const fs::path& project_path, const core::Json& manifest) {
  fs::path path = project_path / MANIFEST_JSON;
  core::write_json_file(vault::write_target(path), manifest);
  return path;
}

core::Json* find_item(core::Json& manifest, const std::string& sha256) {
  if (!manifest.is_object() || !manifest.contains("items") || !manifest["items"].is_array()) return nullptr;
  for (auto& item : manifest["items"]) {
    // Foreign entries that are not objects are carried along, never matched.
    if (item.is_object() && item.contains("sha256") && item["sha256"] == sha256) return &item;
  }
  return nullptr;
}

core::Json upsert_item(core::Json& manifest, const core::Json& item) {
  std::string sha256 = item.value("sha256", "");
  if (core::Json* stored = find_item(manifest, sha256)) {
    for (const char* key : {"filename", "kind", "declared_tier", "notes"}) {
      if (item.contains(key)) (*stored)[key] = item[key];
    }
    return *stored;
  }
  manifest["items"].push_back(item);
  return manifest["items"].back();
}

}  // namespace vesk::intake
