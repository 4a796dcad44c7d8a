// Backups through restic, run as a child process with an argument vector. The repository address travels in
// RESTIC_REPOSITORY and the password in restic's own RESTIC_PASSWORD_FILE / RESTIC_PASSWORD_COMMAND or, typed at
// a prompt, on restic's standard input: neither is ever on a command line, where other users could read it.

#include "vault/backup.hpp"

#include "vault/vault.hpp"

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/process.hpp"
#include "core/prompt.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

namespace vesk::vault {

namespace {

// restic 0.14 says this when no repository is at the address; later releases also exit with status 10.
constexpr const char* NO_REPOSITORY_TEXT = "Is there a repository at the following location?";
constexpr int NO_REPOSITORY_STATUS = 10;

// Restores are staged here, on the vault's own file system, so that a verified project moves into place in one
// rename. Shared with the concierge's staged imports: a folder whose flock is free belongs to a killed run.
constexpr const char* WORK_DIR = ".vesk-work";

std::string restic_failure(const core::ProcessResult& result, const std::string& what) {
  std::string text(core::trim(result.err.empty() ? result.out : result.err));
  if (text.empty()) text = "exit status " + std::to_string(result.exit_code);
  return "restic " + what + " failed: " + text;
}

// One repository and the way its password reaches restic.
class Restic {
 public:
  explicit Restic(std::string repo) : repo_(std::move(repo)) {
    if (repo_.empty()) throw core::InvalidValue("--repo must name a restic repository");
    from_environment_ = core::get_env_nonempty("RESTIC_PASSWORD_FILE").has_value() ||
                        core::get_env_nonempty("RESTIC_PASSWORD_COMMAND").has_value();
  }
  ~Restic() {
    if (password_) core::wipe(*password_);
  }
  Restic(const Restic&) = delete;
  Restic& operator=(const Restic&) = delete;

  // Make sure restic can open the repository: ask for the password on a terminal when restic has no source of
  // its own (twice, when the repository is about to be created); create the repository when asked to.
  void open(bool create_when_missing) {
    bool missing = probe_missing();
    if (missing && !create_when_missing) {
      throw core::NotFound("no restic repository at " + redacted_repository(repo_));
    }
    if (!from_environment_) ask_password(missing);
    if (missing) {
      auto result = run({"init"});
      if (!result.ok()) throw core::SystemError(restic_failure(result, "init"));
      std::cerr << "created restic repository " << redacted_repository(repo_) << "\n";
    }
  }

  // Run restic with these arguments (its password on standard input when it was typed).
  core::ProcessResult run(std::vector<std::string> args, const std::optional<fs::path>& cwd = std::nullopt) const {
    core::ProcessRequest request;
    request.argv = {"restic"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.cwd = cwd;
    // restic's own settings and the storage back ends' credentials, never a password in the clear.
    request.env_pass = {"RESTIC_*", "AWS_*", "B2_*", "AZURE_*", "GOOGLE_*", "OS_*", "ST_*", "RCLONE_*", "SSH_AUTH_SOCK"};
    request.env_unset = {"RESTIC_PASSWORD", "RESTIC_REPOSITORY_FILE"};
    request.env_set = {{"RESTIC_REPOSITORY", repo_}};
    if (password_) request.stdin_data = *password_ + "\n";
    core::ProcessResult result;
    try {
      result = core::run_process(request);
    } catch (const core::NotFound&) {
      throw core::NotFound("restic not found on PATH: install the Debian package restic");
    }
    if (request.stdin_data) core::wipe(*request.stdin_data);
    return result;
  }

  const std::string& repo() const { return repo_; }

 private:
  // True when nothing is at the address; a repository that exists but refuses the password fails here.
  bool probe_missing() const {
    auto result = run({"cat", "config"});
    if (result.ok()) return false;
    if (result.exit_code == NO_REPOSITORY_STATUS || result.err.find(NO_REPOSITORY_TEXT) != std::string::npos) {
      return true;
    }
    // Without a password source restic cannot get further than finding the repository: that is enough here.
    if (!from_environment_) return false;
    throw core::SystemError(restic_failure(result, "open of " + redacted_repository(repo_)));
  }

  void ask_password(bool creating) {
    if (!core::stdin_is_terminal()) {
      throw core::InvalidValue(
          "repository password required: set RESTIC_PASSWORD_FILE or RESTIC_PASSWORD_COMMAND, or run on a terminal");
    }
    core::protect_secrets_in_memory();
    std::optional<std::string> typed =
        creating ? core::prompt_hidden_confirmed("New repository password: ", "Repository password (again): ",
                                                 "the passwords do not match; no repository was created")
                 : core::prompt_hidden("Repository password: ");
    if (!typed || typed->empty()) throw core::InvalidValue("repository password required");
    password_ = std::move(typed);
  }

  std::string repo_;
  bool from_environment_ = false;
  std::optional<std::string> password_;
};

long long json_integer(const core::Json& object, const char* key) {
  return object.contains(key) && object[key].is_number_integer() ? object[key].get<long long>() : 0;
}

// The project a snapshot holds: the last component of the one path it backed up.
std::optional<std::string> snapshot_project(const core::Json& snapshot) {
  if (!snapshot.is_object() || !snapshot.contains("paths") || !snapshot["paths"].is_array() ||
      snapshot["paths"].size() != 1 || !snapshot["paths"][0].is_string()) {
    return std::nullopt;
  }
  std::string name = fs::path(snapshot["paths"][0].get<std::string>()).filename().string();
  if (name.empty()) return std::nullopt;
  return name;
}

std::vector<BackupSnapshot> read_snapshots(const Restic& restic) {
  auto result = restic.run({"snapshots", "--json", "--tag", BACKUP_TAG});
  if (!result.ok()) throw core::SystemError(restic_failure(result, "snapshots"));
  // restic may put a note before the document ("reading repository password from stdin").
  std::string_view document;
  for (std::string_view line : core::split_lines(result.out)) {
    if (!line.empty() && line.front() == '[') document = line;
  }
  core::Json all;
  try {
    all = core::parse_json(document);
  } catch (const core::InvalidValue& e) {
    throw core::RemoteOutputError(std::string("restic snapshots printed no JSON list: ") + e.what());
  }
  std::vector<BackupSnapshot> out;
  if (!all.is_array()) return out;
  for (const auto& snapshot : all) {
    auto project = snapshot_project(snapshot);
    if (!project || !snapshot.contains("id")) continue;
    BackupSnapshot row;
    row.project_id = *project;
    row.snapshot_id = core::json_as_text(snapshot["id"]);
    row.short_id = snapshot.contains("short_id") ? core::json_as_text(snapshot["short_id"])
                                                 : row.snapshot_id.substr(0, 8);
    row.time = snapshot.contains("time") ? core::json_as_text(snapshot["time"]) : "";
    row.host = snapshot.contains("hostname") ? core::json_as_text(snapshot["hostname"]) : "";
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return out;
}

BackupResult backup_one(const Restic& restic, const Project& project) {
  // Under the lock no run of the kit is half-way through writing this project.
  auto lock = lock_project(project);
  if (!lock) throw core::NotFound("project not found: " + project.id());
  project.ensure();
  // Relative to the vault root, so that the snapshot holds the project under its own name; "--" keeps an id that
  // begins with a dash from reading as an option.
  auto result = restic.run({"backup", "--json", "--tag", BACKUP_TAG, "--", project.id()}, project.root());
  if (!result.ok()) throw core::SystemError(restic_failure(result, "backup of " + project.id()));
  core::Json summary;
  for (std::string_view line : core::split_lines(result.out)) {
    if (line.empty() || line.front() != '{') continue;
    try {
      core::Json message = core::parse_json(line);
      if (message.is_object() && message.value("message_type", "") == "summary") summary = std::move(message);
    } catch (const core::InvalidValue&) {
    }
  }
  if (!summary.is_object() || !summary.contains("snapshot_id")) {
    throw core::RemoteOutputError("restic backup of " + project.id() + " reported no snapshot id");
  }
  BackupResult out;
  out.project_id = project.id();
  out.snapshot_id = core::json_as_text(summary["snapshot_id"]);
  out.files = json_integer(summary, "total_files_processed");
  out.bytes = json_integer(summary, "total_bytes_processed");
  audit::record_event(project.folder(), "vault.backup", out.snapshot_id,
                      core::Json{{"repository", redacted_repository(restic.repo())},
                                 {"files", out.files},
                                 {"bytes", out.bytes}});
  return out;
}

// A private folder of this run under <vault>/.vesk-work, locked while the run lasts and removed after it.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& root) {
    fs::path area = root / WORK_DIR;
    if (::mkdir(area.c_str(), 0700) != 0 && errno != EEXIST) core::throw_errno("create", area, errno);
    struct stat st {};
    if (::lstat(area.c_str(), &st) != 0) core::throw_errno("read", area, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      throw core::SystemError("the vault's work folder is not a private folder of ours: " + area.string());
    }
    if ((st.st_mode & 077) != 0 && ::chmod(area.c_str(), 0700) != 0) core::throw_errno("make private", area, errno);
    std::string pattern = (area / "restore-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) core::throw_errno("create a work folder in", area, errno);
    path_ = name.data();
    lock_ = core::Fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock_ || ::flock(lock_.get(), LOCK_EX) != 0) core::throw_errno("lock", path_, errno);
  }
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  core::Fd lock_;
};

bool anything_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string redacted_repository(const std::string& repo) {
  const size_t scheme = repo.find("://");
  if (scheme == std::string::npos) return repo;
  const size_t start = scheme + 3;
  const size_t end = repo.find('/', start);
  const size_t at = repo.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return repo;
  const size_t colon = repo.find(':', start);
  if (colon == std::string::npos || colon > at) return repo;
  return repo.substr(0, colon) + repo.substr(at);
}

std::vector<BackupResult> backup_vault(const std::optional<std::string>& vault_root, const std::string& repo,
                                       const std::optional<std::string>& project_id, bool check) {
  std::vector<Project> projects;
  if (project_id) {
    projects.push_back(Project::open(*project_id, vault_root));
  } else {
    for (const auto& listed : list_projects(vault_root)) projects.push_back(Project::open(listed.folder, vault_root));
    if (projects.empty()) throw core::NotFound("no projects to back up in " + get_vault_root(vault_root).string());
  }
  Restic restic(repo);
  restic.open(true);
  std::vector<BackupResult> results;
  for (const auto& project : projects) results.push_back(backup_one(restic, project));
  if (check) {
    auto result = restic.run({"check", "--read-data-subset=5%"});
    if (!result.ok()) throw core::SystemError(restic_failure(result, "check"));
  }
  return results;
}

std::vector<BackupSnapshot> list_backups(const std::string& repo) {
  Restic restic(repo);
  restic.open(false);
  return read_snapshots(restic);
}

RestoreResult restore_project(const std::optional<std::string>& vault_root, const std::string& repo,
                              const std::string& project_id, const std::optional<std::string>& snapshot,
                              const std::optional<std::string>& as_id) {
  validate_project_id(project_id);
  const Project target = Project::at(as_id.value_or(project_id), vault_root);
  const fs::path target_folder = target.root() / target.id();
  if (anything_at(target_folder)) throw core::AlreadyExists("project already exists: " + target_folder.string());

  Restic restic(repo);
  restic.open(false);
  std::optional<BackupSnapshot> chosen;
  for (const auto& row : read_snapshots(restic)) {
    if (row.project_id != project_id) continue;
    if (snapshot && !(row.snapshot_id.starts_with(*snapshot) && !snapshot->empty())) continue;
    chosen = row;  // oldest first: the last match is the latest
  }
  if (!chosen) {
    if (snapshot) throw core::NotFound("no backup of project " + project_id + " has the snapshot id " + *snapshot);
    throw core::NotFound("no backup of project " + project_id + " in " + redacted_repository(repo));
  }

  // One run at a time on this id, as for any change of a project.
  core::LockFile::Options options;
  const fs::path lock_file = project_lock_path(target);
  fs::create_directories(lock_file.parent_path());
  core::LockFile lock(lock_file, options, "another vesk is changing project " + target.id());

  StagingFolder staging(target.root());
  auto result = restic.run({"restore", chosen->snapshot_id, "--target", staging.path().string()});
  if (!result.ok()) throw core::SystemError(restic_failure(result, "restore of " + chosen->short_id));
  const fs::path staged = staging.path() / project_id;
  struct stat st {};
  if (::lstat((staged / VAULT_JSON).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw core::InvalidValue("snapshot " + chosen->short_id + " holds no project " + project_id +
                             " (no vault.json); nothing was restored");
  }
  auto verified = audit::verify_log(staged / AUDIT_LOG);
  if (!verified.ok) {
    throw core::InvalidValue("the audit log of snapshot " + chosen->short_id + " does not verify (" +
                             verified.error.value_or("broken chain") + "); nothing was restored");
  }
  // Never over a project, nor over anything else that appeared at that name meanwhile.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target_folder.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) {
      throw core::AlreadyExists("project already exists: " + target_folder.string());
    }
    core::throw_errno("move the restored project to", target_folder, errno);
  }
  // The rename lasts only once the vault root's folder entry is on disk.
  if (core::Fd root_fd(::open(target.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !root_fd ||
      ::fsync(root_fd.get()) != 0) {
    core::throw_errno("sync", target.root(), errno);
  }
  audit::record_event(target_folder, "vault.restore", chosen->snapshot_id,
                      core::Json{{"repository", redacted_repository(repo)}, {"from_project", project_id}});
  return RestoreResult{target.id(), target_folder, chosen->snapshot_id};
}

}  // namespace vesk::vault
