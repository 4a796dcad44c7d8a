#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::strip {

// ---- Patterns ----

// A full number: nine digits, together or as 3-2-4 with separator runs, not inside a longer digit run.
// The \u escapes are C++'s: PCRE2 receives the characters themselves. Separators are the hyphen, white
// space, full stop, slash, underscore, the dashes U+2010 to U+2015, the minus sign U+2212, the soft hyphen
// and the zero-width characters (U+200B to U+200D, U+2060, U+FEFF): each of them can sit between the
// groups of a number that a reader still sees as one.
// The separator runs are possessive (*+). No separator is a digit, so a run can only ever end where the
// digits begin and this matches exactly what a plain * would; but a plain * backtracks through every
// shorter run, and a run of some million blanks after three digits then exhausts the engine's match
// limit, which ends the search as if nothing matched and lets every later number through.
inline constexpr const char* FULL_NUMBER_PATTERN =
    "(?<!\\d)(?:\\d{3}[-\\s.\u2010-\u2015\u2212\u00ad\u200b-\u200d\u2060\ufeff_/]*+\\d{2}"
    "[-\\s.\u2010-\u2015\u2212\u00ad\u200b-\u200d\u2060\ufeff_/]*+\\d{4}|\\d{9})(?!\\d)";

// A number of nine or more digits (any grouping) that the words before it mark as an identity number:
// "SSN", "social security", "IDNO", "tax id", "CPF" and the like, with at most 24 other characters
// between. Group 1 is the number. Outside such a context an ordinary number keeps its digits.
inline constexpr const char* IDENTITY_CONTEXT_PATTERN =
    "(?i)\\b(?:SSN|social\\s+security|IDNO|ID\\s+no|tax\\s+(?:id|code|number)|codice\\s+fiscale|CPF|"
    "national\\s+id(?:entity)?|identity\\s+(?:number|no))\\b[^\\d\\n]{0,24}?"
    "(\\d(?:[-\\s.\u2010-\u2015\u2212\u00ad\u200b-\u200d\u2060\ufeff_/]*+\\d){8,})(?!\\d)";

// A recognised token; group 1 is the secret id, group 2 the last four digits.
inline constexpr const char* SSN_TOKEN_PATTERN = R"(⟦SSN:([^:⟧]+):last4=(\d{4})⟧)";

// A passport-like word: one uppercase ASCII letter and eight digits.
inline constexpr const char* PASSPORT_PATTERN = R"(\b([A-Z]\d{8})\b)";

// ---- Outbound forms ----

inline constexpr const char* MASK_PREFIX = "XXX-XX-";
// A codice fiscale keeps its last four characters behind twelve X.
inline constexpr const char* CF_MASK_PREFIX = "XXXXXXXXXXXX";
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
RegistryIndex load_registry_index(const vault::Project& project);

// ---- Italian codice fiscale ----

// Where a codice fiscale stands in a text: byte offset and length (always 16).
struct CodiceFiscaleMatch {
  size_t start = 0;
  size_t size = 0;
};

// Return the first codice fiscale at or after byte `from`: sixteen ASCII letters and digits standing
// alone, shaped as surname and name letters, year, month letter, day, place letter, place number and
// check letter, in either case. Digit places may hold the letters L-V that stand in for digits in the
// variants issued when two people share a code. A word that holds no digit at all counts only when its
// check letter is right, so ordinary sixteen-letter words are left alone.
std::optional<CodiceFiscaleMatch> find_codice_fiscale(std::string_view text, size_t from = 0);

// Return the text with every codice fiscale replaced by CF_MASK_PREFIX and its last four characters.
std::string mask_codice_fiscale(std::string_view text);

// Return the text with every identity number that its context marks (IDENTITY_CONTEXT_PATTERN) replaced by
// the masked form of its last four digits, and every codice fiscale masked. Full numbers outside such a
// context are left for strip_text or the caller's own rule.
std::string mask_identity_numbers(std::string_view text);

// ---- Strip and reinflate ----

// Whether passport-like words are redacted as well.
enum class PassportForm { keep, redact };

// Return the text with every full number replaced by its token (registry match) or masked form;
// existing tokens come back byte for byte.
std::string strip_text(std::string_view text, const RegistryIndex& index, PassportForm passport = PassportForm::keep);

// Strip a text against a project's registry. The passphrase is accepted and ignored: stripping never decrypts.
std::string strip_for_llm(std::string_view text, const vault::Project& project,
                          const std::optional<std::string>& passphrase = std::nullopt,
                          PassportForm strip_passport = PassportForm::keep);

// Return the text with every token replaced by the secret's full value, revealing each distinct id once
// through the audited reveal (actor "strip.reinflate"). Any failure leaves nothing returned.
std::string reinflate_secrets(std::string_view text, const vault::Project& project,
                              const std::optional<std::string>& passphrase);

// ---- Self-test ----

// The synthetic inbound text of the self-test.
inline constexpr const char* SELF_TEST_INPUT =
    "Applicant SSN is 269-93-5103. Please summarize eligibility. Reference also ends with 269-93-5103.";

enum class OutboundVerdict { pass, full_number_present, no_stripped_form };

// Judge a stripped text: no full number outside token-like text and masked forms, and at least one of them.
OutboundVerdict check_outbound(std::string_view outbound);

}  // namespace vesk::strip
