#include "vault/passphrase_change.hpp"

#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/prompt.hpp"
#include "core/text.hpp"

namespace vesk::vault {

size_t change_passphrase(const Project& project, std::string_view current, std::string_view replacement) {
  const fs::path& dir = project.ensure();
  const fs::path path = dir / IDENTITY_ENC;
  std::error_code ec;
  if (!fs::exists(path, ec)) throw core::NotFound("identity envelope not found");
  if (replacement.empty()) throw core::InvalidValue("passphrase required");
  core::Json envelope;
  try {
    envelope = core::read_json_file(path);
  } catch (const core::InvalidValue&) {
    throw core::CryptoError("wrong passphrase or corrupted envelope");
  }
  core::Json secrets = decrypt_envelope(envelope, current);
  if (!secrets.is_object()) throw core::CryptoError("wrong passphrase or corrupted envelope");
  // The envelope keeps the project id it was sealed under: that is its associated data.
  std::string aad = envelope.is_object() && envelope.contains("aad") && envelope["aad"].is_string()
                        ? envelope["aad"].get<std::string>()
                        : project.id();
  core::Json resealed = encrypt_envelope(secrets, replacement, aad);
  const size_t count = secrets.size();
  for (auto& [id, entry] : secrets.items()) {
    if (entry.is_object() && entry.contains("value") && entry["value"].is_string()) {
      core::wipe(entry["value"].get_ref<std::string&>());
    }
  }
  // Every secret changes passphrase at once, and the audit entry exists exactly when the new envelope does: one
  // change of the project's journal.
  Change change(dir);
  core::AtomicFile file(write_target(path), 0600);
  file.write(core::dump_json(resealed));
  file.commit();
  audit::record_event(dir, "secret.passphrase_change", IDENTITY_ENC, core::Json{{"secrets", count}});
  change.commit();
  return count;
}

std::string resolve_replacement_passphrase(const std::optional<std::string>& option) {
  core::protect_secrets_in_memory();
  std::optional<std::string> found;
  const char* const prompt = "New passphrase: ";
  const char* const mismatch = "the passphrases do not match; nothing was changed";
  if (option) {
    found = option;
  } else if (core::get_env("VESK_PASSPHRASE_STDIN") == "1") {
    found = core::stdin_is_terminal() ? core::prompt_hidden_confirmed(prompt, "Again, to confirm: ", mismatch)
                                      : core::read_stdin_line();
    if (!found) throw core::ExitRequest(1, "new passphrase required on stdin when VESK_PASSPHRASE_STDIN=1");
  } else if (core::stdin_is_terminal()) {
    found = core::prompt_hidden_confirmed(prompt, "Again, to confirm: ", mismatch);
  }
  if (!found) {
    throw core::ExitRequest(1,
                            "new passphrase required: pass --new-passphrase, or VESK_PASSPHRASE_STDIN=1 with the "
                            "current and the new passphrase on two lines of stdin");
  }
  while (!found->empty() && (found->back() == '\r' || found->back() == '\n')) found->pop_back();
  if (found->empty()) throw core::InvalidValue("passphrase required");
  return *found;
}

}  // namespace vesk::vault
