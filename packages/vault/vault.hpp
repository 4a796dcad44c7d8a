#pragma once

#include "audit/audit.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/posix.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::vault {

namespace fs = std::filesystem;

// ---- Vault root and project layout ----

inline const std::array<std::string, 3> TIERS = {"public_tree", "family_private", "identity_secret"};
inline constexpr const char* VAULT_JSON = "vault.json";
inline constexpr const char* REGISTRY_JSON = "secrets/registry.json";
inline constexpr const char* IDENTITY_ENC = "secrets/identity.enc";
inline constexpr const char* AUDIT_LOG = "audit/audit.log.jsonl";
// The folder of the projects' lock files under the vault root; never a project.
inline constexpr const char* LOCKS_DIR = ".vesk-locks";
// The folders of a project's own state: none may be a symbolic link.
inline constexpr const char* PROJECT_STATE_FOLDERS[] = {"raw", "share", "gedcom", "inbox", "proposals", "secrets",
                                                         "audit", "people", "playbook"};

// Resolve the vault root: the explicit value, else VESK_VAULT_ROOT when non-empty, else ~/VeskVault.
fs::path get_vault_root(const std::optional<std::string>& vault_root = std::nullopt);

// Return the identifier, or throw InvalidValue.
std::string validate_project_id(const std::string& project_id);


// A project resolved once: the vault root, the validated id and the project folder. Resolving checks the id
// and where the folder would be; whether the project exists is asked separately (open, ensure), so that a
// command reports a missing project at the point where it needs it.
class Project {
 public:
  // Validate the id and resolve the root and the folder (root/id, which must stay inside the root); the project
  // need not exist.
  static Project at(const std::string& id, const std::optional<std::string>& vault_root = std::nullopt);
  // As at(), then NotFound "project not found: <id>" unless the project exists.
  static Project open(const std::string& id, const std::optional<std::string>& vault_root = std::nullopt);

  const std::string& id() const { return id_; }
  const fs::path& root() const { return root_; }
  const fs::path& folder() const { return folder_; }
  // The root as the --vault-root value it was resolved from (always set).
  std::optional<std::string> vault_root() const { return root_.string(); }

  // Return the folder when the project exists now; NotFound "project not found: <id>" otherwise.
  const fs::path& ensure() const;
  // A path inside the project folder.
  fs::path operator/(const fs::path& relative) const { return folder_ / relative; }

 private:
  Project(std::string id, fs::path root, fs::path folder)
      : id_(std::move(id)), root_(std::move(root)), folder_(std::move(folder)) {}
  std::string id_;
  fs::path root_;
  fs::path folder_;
};

// Create the project layout with vault.json, an empty registry and an empty audit log.
// The project's lock: one run at a time changes a project. Held while the object lives.
struct ProjectLock {
  core::LockFile lock;
};

// Refuse a project folder, or a folder of its state, that is a symbolic link (writes would land elsewhere).
void check_project_not_linked(const Project& project);

// Return the file a run that changes the project locks: <vault>/.vesk-locks/<project id>.lock, outside the
// project so that the project's own files stay exactly what its commands wrote.
fs::path project_lock_path(const Project& project);

// Whether taking a project's lock first settles a change a dead run left in its journal.
enum class Recovery { run, skip };

// Take the project's lock, waiting for another writer (a line on a terminal; else up to VESK_LOCK_TIMEOUT
// seconds, default 120, then SystemError); tighten the project to owner-only; complete or discard a change left
// in the project's journal (recover_journal). Nothing when the project folder does not exist (the command then
// reports that itself). `audit repair` skips the recovery: a damaged log is what stops it.
std::optional<ProjectLock> lock_project(const Project& project, Recovery recovery = Recovery::run);

// What a project is for: client research, or a demo that rehearsal (synthetic) evidence may enter.
enum class ProjectKind { research, demo };

fs::path create_project(const std::string& project_id, const std::optional<std::string>& vault_root = std::nullopt,
                        ProjectKind kind = ProjectKind::research);

// True when the project was created as a demo ("demo": true in vault.json).
bool is_demo_project(const Project& project);

// Refuse an id a new project may not have (project new, an imported bundle): control characters, path segments,
// characters a shell acts on, text that is not UTF-8. Existing projects with older ids stay readable.
void check_new_project_id(const std::string& project_id);


// Return the parsed vault.json.
core::Json load_vault_json(const Project& project);

// One listed project: its folder name and its parsed vault.json.
struct ListedProject {
  std::string folder;
  core::Json metadata;
};

// Return every project under the root in byte order of folder name; unreadable metadata is skipped.
std::vector<ListedProject> list_projects(const std::optional<std::string>& vault_root = std::nullopt);

// ---- Audit binding ----

// Append an entry to a project's audit log (the project must exist). The actor is the operator: the name given
// with --actor, else the OS user; how the act came (cli, job, assistant) goes in the extra member "channel".
core::Json append_audit_event(const Project& project, const std::string& event, const std::string& object_id,
                              const std::optional<std::string>& actor = std::nullopt,
                              const core::Json& extra = core::Json::object());

// ---- Changes of a project: one journal, all or nothing ----
//
// A command that changes several files of a project opens a Change; while it is open, the writes below (and
// every anchored audit append to the project's log) join it instead of touching the project. Committing writes
// the intent record `.journal` (each file's staged new content, before and after hashes, the audit entries;
// its own checksum), forces it to disk, puts the files in place, appends the audit entries, then removes the
// record. A run that dies part-way leaves the record; the next run that locks the project completes it.

// The intent record of a change being made, in the project folder.
inline constexpr const char* JOURNAL = ".journal";

class Change {
 public:
  // Open a change of the project in `project_dir`. Opened while another change of the same project is open, it
  // joins that one: its commit is the outer one's.
  explicit Change(const fs::path& project_dir);
  explicit Change(const Project& project) : Change(project.ensure()) {}
  // Not committed: the staged files are removed and the project is as it was.
  ~Change();
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // Make the change whole: record, files, audit entries, record removed. A failure before the record is on disk
  // changes nothing; one after it leaves the record for the next run to complete, and says so.
  void commit();

 private:
  fs::path dir_;
  bool joined_ = false;
  bool done_ = false;
};

// Where a whole-file write of `target` should go: its staged name when a change of its project is open (the file
// is put in place when the change commits), else `target` itself. The writer writes atomically there as usual.
fs::path write_target(const fs::path& target);

// The file holding `target`'s content as the open change will leave it (the staged file once written).
fs::path read_path(const fs::path& target);

// Append bytes to a file: joined to the open change of its project, else durably now.
void append_file(const fs::path& target, std::string_view bytes);

// Read a whole file as the open change will leave it (staged content, pending appends included).
std::string read_file(const fs::path& target);

// Complete the change a dead run left in the project's journal, or discard a record that is not whole (its
// checksum fails: nothing was changed yet), and record either as "journal.recover". False when there was none.
bool recover_journal(const fs::path& project_dir);

// A line describing a change waiting in the project's journal (for status); nothing when there is none.
std::optional<std::string> pending_journal(const fs::path& project_dir);

// ---- Envelope encryption ----

inline constexpr long long KDF_M = 65536;
inline constexpr long long KDF_T = 3;
inline constexpr long long KDF_P = 4;
inline constexpr size_t KEY_LEN = 32;
inline constexpr size_t NONCE_LEN = 12;
inline constexpr size_t SALT_LEN = 16;

// Derive KEY_LEN bytes with Argon2id (version 0x13); throw CryptoError on unusable costs.
core::SecureBytes derive_key(std::string_view passphrase, const std::vector<uint8_t>& salt, long long m = KDF_M,
                             long long t = KDF_T, long long p = KDF_P);

// Seal a JSON object under a passphrase; the project id is the associated data.
core::Json encrypt_envelope(const core::Json& secrets_map, std::string_view passphrase, const std::string& project_id);

// Open an envelope; every failure is CryptoError "wrong passphrase or corrupted envelope".
core::Json decrypt_envelope(const core::Json& envelope, std::string_view passphrase);

// ---- Secrets, reveal and the tiered view ----

// Return the last four decimal digits of a value (any Unicode decimal digit), or throw InvalidValue.
std::string last4_of(const std::string& value);

// Return the registry's secrets array.
core::Json get_registry(const Project& project);

// Seal a new secret and list it in the registry; return its id.
std::string add_secret(const Project& project, const std::string& person_xref, const std::string& kind,
                       const std::string& value, std::string_view passphrase);

// Return a secret's full value and write a secret.reveal audit entry.
std::string reveal_secret(const Project& project, const std::string& secret_id, std::string_view passphrase,
                          const std::optional<std::string>& actor = std::nullopt);

// Return the tiered view object; never decrypts anything.
core::Json view_project(const Project& project, const std::string& tier);

// ---- Commands ----

// Find the passphrase, the one rule for every passphrase of the kit: the option when given, else a line of
// standard input with VESK_PASSPHRASE_STDIN=1, else VESK_PASSPHRASE when set, else a hidden prompt on a terminal;
// nothing when there is no source. An empty one from any source is refused (InvalidValue "passphrase required").
// Core dumps are turned off first, as the passphrase is about to be in memory.
std::optional<std::string> find_passphrase(const std::optional<std::string>& option,
                                           const std::string& prompt = "Passphrase: ");

// As find_passphrase, ending the run with status 1 (core::ExitRequest) when there is no source.
std::string resolve_passphrase(const std::optional<std::string>& option, const std::string& prompt = "Passphrase: ");

// Resolve a secret value: option, VESK_SECRET_VALUE_STDIN=1, VESK_SECRET_VALUE; otherwise end the run.
std::string resolve_secret_value(const std::optional<std::string>& option);

}  // namespace vesk::vault
