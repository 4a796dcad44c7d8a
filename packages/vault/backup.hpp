#pragma once

// Encrypted, deduplicated off-machine copies of the vault through restic: one snapshot a project, taken under the
// project's lock, recorded in its audit log, and brought back only when its audit chain verifies.

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::vault {

// The tag every snapshot the kit takes carries, so that other snapshots in a shared repository are left alone.
inline constexpr const char* BACKUP_TAG = "vesk";

// One project's backup just taken.
struct BackupResult {
  std::string project_id;
  std::string snapshot_id;
  long long files = 0;
  long long bytes = 0;
};

// One snapshot of a project found in a repository.
struct BackupSnapshot {
  std::string project_id;
  std::string snapshot_id;  // restic's full id
  std::string short_id;
  std::string time;         // as restic records it (RFC 3339, UTC)
  std::string host;
};

// The result of a restore: where the project now is and which snapshot it came from.
struct RestoreResult {
  std::string project_id;
  std::filesystem::path project_path;
  std::string snapshot_id;
};

// Back up one project (or, without one, every project of the vault) to a restic repository, creating the
// repository when there is none; each project is read under its lock and its snapshot id is audited.
// With `check`, then run restic check reading a sample of the data.
std::vector<BackupResult> backup_vault(const std::optional<std::string>& vault_root, const std::string& repo,
                                       const std::optional<std::string>& project_id, bool check);

// Return the kit's snapshots in a repository, oldest first.
std::vector<BackupSnapshot> list_backups(const std::string& repo);

// Restore a project's snapshot (the latest unless named) into the vault's staging folder, verify its audit chain,
// and put it in place as `as_id` (else its own id) only when it verifies and no project of that id exists.
RestoreResult restore_project(const std::optional<std::string>& vault_root, const std::string& repo,
                              const std::string& project_id, const std::optional<std::string>& snapshot,
                              const std::optional<std::string>& as_id);

// Return a repository address fit for a log: any password in a URL's user part is left out.
std::string redacted_repository(const std::string& repo);

}  // namespace vesk::vault
