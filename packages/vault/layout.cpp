#include "vault/vault.hpp"

#include "audit/record.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace vesk::vault {

namespace {

bool has_path_segments(const std::string& id) {
  return id.find('/') != std::string::npos || id.find('\\') != std::string::npos || id == "." || id == "..";
}

// The id as it may be shown: control characters written out as \x1b or \u202e.
std::string shown_id(const std::string& id) { return core::visible_text(id); }

}  // namespace

fs::path get_vault_root(const std::optional<std::string>& vault_root) {
  fs::path chosen;
  if (vault_root && !vault_root->empty()) {
    chosen = *vault_root;
  } else if (auto env = core::get_env_nonempty("VESK_VAULT_ROOT")) {
    chosen = *env;
  } else {
    chosen = core::home_dir() / "VeskVault";
  }
  return core::resolve_path(core::expand_user(chosen));
}

std::string validate_project_id(const std::string& project_id) {
  if (project_id.empty()) throw core::InvalidValue("project_id must be a non-empty string");
  if (has_path_segments(project_id)) {
    throw core::InvalidValue("invalid project_id (path segments not allowed): '" + shown_id(project_id) + "'");
  }
  // Identifiers end up inside JSON files, which hold UTF-8 only.
  if (!core::is_valid_utf8(project_id)) throw core::InvalidValue("invalid project_id (not valid UTF-8)");
  return project_id;
}

Project Project::at(const std::string& id, const std::optional<std::string>& vault_root) {
  validate_project_id(id);
  fs::path root = get_vault_root(vault_root);
  fs::path dir = core::resolve_path(root / id);
  if (!core::is_within(dir, root) || dir == root) {
    throw core::InvalidValue("project path escapes vault root: '" + shown_id(id) + "'");
  }
  return Project(id, std::move(root), std::move(dir));
}

Project Project::open(const std::string& id, const std::optional<std::string>& vault_root) {
  Project project = at(id, vault_root);
  project.ensure();
  return project;
}

const fs::path& Project::ensure() const {
  std::error_code ec;
  if (!fs::is_regular_file(folder_ / VAULT_JSON, ec)) throw core::NotFound("project not found: " + shown_id(id_));
  return folder_;
}


void check_new_project_id(const std::string& project_id) {
  // Ids are printed in listings, messages and pasted command lines; one that can move the cursor, clear the
  // screen or end a line has no place among them. Existing projects stay readable.
  // (Such characters, and the bidirectional overrides that make one id look like another, are what
  // visible_text writes out.)
  if (shown_id(project_id) != project_id) {
    throw core::InvalidValue("invalid project_id (control characters not allowed): '" + shown_id(project_id) + "'");
  }
  if (project_id.empty() || has_path_segments(project_id)) {
    throw core::InvalidValue("invalid project_id: '" + shown_id(project_id) + "'");
  }
  // Ids reach shells through completion and pasted command lines: characters a shell acts on are refused.
  if (project_id.find_first_of("$`\\\"'!;&|<>*?()[]{}#~") != std::string::npos) {
    throw core::InvalidValue("invalid project_id (shell characters such as $ ` ' \" ; & | * ? ( ) not allowed): '" +
                             shown_id(project_id) + "'");
  }
  validate_project_id(project_id);
}

fs::path create_project(const std::string& project_id, const std::optional<std::string>& vault_root,
                        ProjectKind kind) {
  check_new_project_id(project_id);
  fs::create_directories(get_vault_root(vault_root));
  fs::path dir = Project::at(project_id, vault_root).folder();
  std::error_code ec;
  if (fs::exists(dir / VAULT_JSON, ec)) throw core::AlreadyExists("project already exists: " + dir.string());

  for (const char* sub : {"raw", "people", "secrets", "gedcom", "inbox/evidence", "proposals", "share", "audit"}) {
    fs::create_directories(dir / sub);
  }
  core::Json meta = core::Json::object();
  meta["schema_version"] = 1;
  meta["project_id"] = project_id;
  meta["created"] = core::utc_now_iso();
  meta["tiers_index"] = core::Json::array({TIERS[0], TIERS[1], TIERS[2]});
  if (kind == ProjectKind::demo) meta["demo"] = true;
  core::AtomicFile file(dir / VAULT_JSON);
  file.write(core::dump_json(meta));
  if (!file.commit_exclusive()) throw core::AlreadyExists("project already exists: " + dir.string());

  if (!fs::exists(dir / REGISTRY_JSON, ec)) {
    core::write_json_file(dir / REGISTRY_JSON, core::Json{{"secrets", core::Json::array()}});
  }
  if (!fs::exists(dir / AUDIT_LOG, ec)) core::write_file_atomic(dir / AUDIT_LOG, "");
  // The lock file exists from the start, so that a later run only ever locks it.
  const fs::path lock_file = project_lock_path(Project::at(project_id, vault_root));
  fs::create_directories(lock_file.parent_path());
  if (!fs::exists(lock_file, ec)) core::write_file_atomic(lock_file, "");
  audit::record_event(dir, "project.create", project_id,
                      kind == ProjectKind::demo ? core::Json{{"demo", true}} : core::Json::object());
  return dir;
}


core::Json load_vault_json(const Project& project) { return core::read_json_file(project.ensure() / VAULT_JSON); }

bool is_demo_project(const Project& project) {
  core::Json meta = load_vault_json(project);
  return meta.is_object() && meta.contains("demo") && meta["demo"].is_boolean() && meta["demo"].get<bool>();
}

std::vector<ListedProject> list_projects(const std::optional<std::string>& vault_root) {
  std::vector<ListedProject> out;
  fs::path root = get_vault_root(vault_root);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (const auto& name : core::list_dir_sorted(root)) {
    fs::path dir = root / name;
    if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / VAULT_JSON, ec)) continue;
    try {
      out.push_back({name, core::read_json_file(dir / VAULT_JSON)});
    } catch (const core::Error&) {
      // Unreadable or invalid metadata: not a project we can show.
    }
  }
  return out;
}

core::Json append_audit_event(const Project& project, const std::string& event, const std::string& object_id,
                              const std::optional<std::string>& actor, const core::Json& extra) {
  return audit::append_anchored_event(project.ensure() / AUDIT_LOG, audit::actor_or_os_user(actor), event, object_id,
                                      extra);
}

}  // namespace vesk::vault
