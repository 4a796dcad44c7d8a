#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::concierge {

namespace fs = std::filesystem;

// ---- Bundle encryption ----

// Bundles derive their key with the vault's Argon2id costs, key and salt sizes.
using vault::KDF_M;
using vault::KDF_P;
using vault::KDF_T;
using vault::KEY_LEN;
using vault::SALT_LEN;
inline constexpr const char* FERNET_FORMAT = "vesk-concierge-fernet";
inline constexpr const char* AGE_SUFFIX = ".age";
inline constexpr const char* FERNET_SUFFIX = ".fernet";

// A failure to encrypt or decrypt a bundle.
class BundleCryptoError : public core::Error {
 public:
  explicit BundleCryptoError(const std::string& message) : core::Error(core::ErrorKind::crypto, message) {}
};

// Receives a stream of bytes in order; large payloads pass through these instead of memory.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Encrypts a stream into a whole Fernet envelope (JSON text) written to another sink.
class FernetWriter : public ByteSink {
 public:
  FernetWriter(std::string_view passphrase, ByteSink& out);
  FernetWriter(const FernetWriter&) = delete;
  FernetWriter& operator=(const FernetWriter&) = delete;
  ~FernetWriter() override;

  // Encrypt more plain bytes.
  void write(std::string_view bytes) override;
  // Seal the token and close the envelope; nothing may be written after.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when an executable named age is on the executable search path.
bool age_available();

// Return a Fernet envelope (UTF-8 JSON bytes) holding the bytes under a fresh salt.
std::string encrypt_bytes_fernet(std::string_view bytes, std::string_view passphrase);

// Return the plain bytes of a Fernet envelope.
std::string decrypt_bytes_fernet(std::string_view envelope, std::string_view passphrase);

// Encrypt one file to another with the age tool in passphrase mode.
void encrypt_file_age(const fs::path& source, const fs::path& destination, std::string_view passphrase);

// Decrypt one age file to another with the age tool.
void decrypt_file_age(const fs::path& source, const fs::path& destination, std::string_view passphrase);

struct EncryptedPayload {
  std::string ciphertext;
  std::string method;  // "age" or "fernet"
  std::string suffix;  // ".age" or ".fernet"
};

struct DecryptedPayload {
  std::string plaintext;
  std::string method;
};

// Encrypt tar bytes: age when preferred and installed, else Fernet.
EncryptedPayload encrypt_payload(std::string_view tar, std::string_view passphrase, bool prefer_age = true,
                                 const std::optional<fs::path>& work_dir = std::nullopt);

// Decrypt bundle bytes; a Fernet envelope is recognised by its leading "{".
DecryptedPayload decrypt_payload(std::string_view bundle, std::string_view passphrase,
                                 const std::optional<fs::path>& work_dir = std::nullopt);

// Decrypt a bundle file into a new file without holding either in memory; return the method.
std::string decrypt_bundle_file(const fs::path& bundle, std::string_view passphrase, const fs::path& plain_out);

// ---- Pack, import and retention ----

inline constexpr int DEFAULT_RETENTION_DAYS = 90;

// A bundle that cannot be imported safely.
class BundleImportError : public core::Error {
  using core::Error::Error;
};

struct PackResult {
  std::string project_id;
  fs::path bundle_path;
  std::string method;
  std::string destroy_by;
  std::uintmax_t bytes = 0;
  core::Json to_json() const;
};

struct ImportResult {
  std::string project_id;
  fs::path project_path;
  std::string method;
  fs::path bundle;
  core::Json to_json() const;
};

// Return today's local date plus some days as YYYY-MM-DD.
std::string default_destroy_by(int days = DEFAULT_RETENTION_DAYS);

// Return the retention template shipped with the program.
std::string load_retention_template();

// Return the filled-in retention notice.
std::string render_retention_md(const std::string& project_id, const std::optional<std::string>& destroy_by,
                                const std::string& pack_method = "pending", const std::string& operator_name = "operator",
                                std::optional<std::chrono::system_clock::time_point> packed_at = std::nullopt);

// Write a project's bundle tar (pax, members in pack order, retention notice last) to a sink.
void write_project_tar(const vault::Project& project, const std::string& retention_md, std::int64_t packed_at_seconds,
                       ByteSink& out);

// Return a project's bundle tar built in memory.
std::string build_project_tar_bytes(const vault::Project& project,
                                    const std::optional<std::string>& destroy_by = std::nullopt,
                                    const std::string& operator_name = "operator",
                                    const std::string& pack_method = "pending");

// Return where a bundle goes: beside the project, inside a given folder, or at the given path.
fs::path bundle_path_for(const vault::Project& project, const std::optional<std::string>& output,
                         const std::string& suffix);

// Pack a project into an encrypted bundle and record it in the project's audit log.
PackResult pack_project(const vault::Project& project, std::string_view passphrase,
                        const std::optional<std::string>& output = std::nullopt,
                        const std::optional<std::string>& destroy_by = std::nullopt,
                        const std::string& operator_name = "operator", bool prefer_age = true);

// Decrypt a bundle and extract it as a new project under a safety filter.
ImportResult import_bundle(const fs::path& bundle, std::string_view passphrase,
                           const std::optional<std::string>& project_id = std::nullopt,
                           const std::optional<std::string>& vault_root = std::nullopt,
                           const std::string& actor = "operator");

// Extract a bundle tar as the given project (or as its own top folder name); return the project id.
std::string extract_bundle_tar(const fs::path& tar, const fs::path& vault_root,
                               const std::optional<std::string>& project_id);

// ---- Destroy ----

inline constexpr const char* CONFIRM_TOKEN = "DESTROY";

struct DestroyResult {
  std::string project_id;
  bool destroyed = true;
  fs::path path;
  fs::path receipt_path;
  core::Json to_json() const;
};

// Return the destroy runbook for a project id (the project need not exist).
std::string render_destroy_checklist(const vault::Project& project);

// Write the runbook to a file, creating its folder; return the path.
fs::path write_destroy_checklist(const vault::Project& project, const fs::path& output);

// Overwrite a regular file with random bytes, force it to storage, then delete it; anything else is left alone.
void shred_file(const fs::path& path, int passes = 1);

// Shred every regular file below a folder, then remove the folder; symbolic links are removed, never followed.
void shred_tree(const fs::path& folder, int passes = 1);

// Receipt, audit entry, then shred: remove a project for good once the confirmation word is given.
DestroyResult destroy_project(const vault::Project& project, const std::string& confirm,
                              const std::string& actor = "operator", int passes = 1);

// ---- Commands ----

// Find a bundle passphrase: the option when given, else a line of standard input with
// VESK_PASSPHRASE_STDIN=1, else VESK_PASSPHRASE when set, else a hidden prompt on a terminal; nothing when
// there is no source. An empty passphrase from any source is refused (InvalidValue "passphrase required").
std::optional<std::string> find_bundle_passphrase(const std::optional<std::string>& option);

// The same, ending the run with status 1 when there is no source.
std::string resolve_bundle_passphrase(const std::optional<std::string>& option);


}  // namespace vesk::concierge
