#pragma once

#include "core/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::strip {

// ---- Patterns ----

// A full number: nine digits, together or as 3-2-4 with separator runs, not inside a longer digit run.
// The \u escapes are C++'s: PCRE2 receives the dash characters U+2010 to U+2015 themselves.
// The separator runs are possessive (*+). No separator is a digit, so a run can only ever end where the
// digits begin and this matches exactly what a plain * would; but a plain * backtracks through every
// shorter run, and a run of some million blanks after three digits then exhausts the engine's match
// limit, which ends the search as if nothing matched and lets every later number through.
inline constexpr const char* FULL_NUMBER_PATTERN =
    "(?<!\\d)(?:\\d{3}[-\\s.\u2010-\u2015/]*+\\d{2}[-\\s.\u2010-\u2015/]*+\\d{4}|\\d{9})(?!\\d)";

// A recognised token; group 1 is the secret id, group 2 the last four digits.
inline constexpr const char* SSN_TOKEN_PATTERN = R"(⟦SSN:([^:⟧]+):last4=(\d{4})⟧)";

// A passport-like word: one uppercase ASCII letter and eight digits.
inline constexpr const char* PASSPORT_PATTERN = R"(\b([A-Z]\d{8})\b)";

// ---- Outbound forms ----

inline constexpr const char* MASK_PREFIX = "XXX-XX-";
inline constexpr const char* PASSPORT_REDACTED = "⟦PASSPORT:redacted⟧";

// Return the token that names a vault secret: "⟦SSN:<secret_id>:last4=<last4>⟧".
std::string format_ssn_token(std::string_view secret_id, std::string_view last4);

// Return the masked form "XXX-XX-<last4>".
std::string format_masked(std::string_view last4);

// ---- Registry index ----

// The registry entry a number with given last four digits is tied to.
struct IndexedSecret {
  std::string secret_id;
  std::string kind;
};

// Last four digits → the entry whose token replaces numbers ending in them.
using RegistryIndex = std::map<std::string, IndexedSecret, std::less<>>;

// Return the index of a registry's secrets array: per last four digits the first entry of kind
// "ssn" (any case), else the first entry; entries without four-digit last4 are left out.
RegistryIndex build_registry_index(const core::Json& secrets);

// Read a project's registry and return its index; throws what reading the registry throws.
RegistryIndex load_registry_index(const std::string& project_id,
                                  const std::optional<std::string>& vault_root = std::nullopt);

// ---- Strip and reinflate ----

// Whether passport-like words are redacted as well.
enum class PassportForm { keep, redact };

// Return the text with every full number replaced by its token (registry match) or masked form;
// existing tokens come back byte for byte.
std::string strip_text(std::string_view text, const RegistryIndex& index, PassportForm passport = PassportForm::keep);

// Strip a text against a project's registry. The passphrase is accepted and ignored: stripping never decrypts.
std::string strip_for_llm(std::string_view text, const std::string& project_id,
                          const std::optional<std::string>& passphrase = std::nullopt,
                          const std::optional<std::string>& vault_root = std::nullopt,
                          PassportForm strip_passport = PassportForm::keep);

// Return the text with every token replaced by the secret's full value, revealing each distinct id once
// through the audited reveal (actor "strip.reinflate"). Any failure leaves nothing returned.
std::string reinflate_secrets(std::string_view text, const std::string& project_id,
                              const std::optional<std::string>& passphrase,
                              const std::optional<std::string>& vault_root = std::nullopt);

// ---- Self-test ----

// The synthetic inbound text of the self-test.
inline constexpr const char* SELF_TEST_INPUT =
    "Applicant SSN is 269-93-5103. Please summarize eligibility. Reference also ends with 269-93-5103.";

enum class OutboundVerdict { pass, full_number_present, no_stripped_form };

// Judge a stripped text: no full number outside token-like text and masked forms, and at least one of them.
OutboundVerdict check_outbound(std::string_view outbound);

}  // namespace vesk::strip
