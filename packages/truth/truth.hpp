#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "truth/gedcom.hpp"

namespace vesk::cli {
class Command;
}

namespace vesk::truth {

namespace fs = std::filesystem;

// The global --vault-root as handlers pass it on (absent: VESK_VAULT_ROOT or ~/VeskVault).
using VaultRoot = std::optional<std::string>;

// ---- Evidence packets ----

inline constexpr const char* EVIDENCE_DIR = "inbox/evidence";
inline constexpr const char* HUMAN_GATE_REQUIRED = "HUMAN_GATE_REQUIRED";

// True when an id can name a file inside one folder: non-empty, no slash, backslash or NUL, not "." or "..".
bool is_single_segment(std::string_view id);

// Return the packet unchanged, or throw InvalidValue with the first rule it breaks. Writes nothing.
core::Json validate_evidence_packet(const core::Json& data);

// Read a packet file and validate it; a file that does not parse fails with the JSON reader's description.
core::Json validate_evidence_packet_file(const fs::path& path);

// Validate a packet and store it as inbox/evidence/<packet_id>.json, replacing an earlier one; return the path.
fs::path accept_evidence_packet(const std::string& project_id, const core::Json& packet,
                                const VaultRoot& vault_root = std::nullopt);

// As accept_evidence_packet, reading the packet from a file.
fs::path accept_evidence_packet_file(const std::string& project_id, const fs::path& packet_path,
                                     const VaultRoot& vault_root = std::nullopt);

// Return inbox/evidence/<packet_id>.json of an existing project; the id must be one path segment.
fs::path evidence_path(const std::string& project_id, const std::string& packet_id,
                       const VaultRoot& vault_root = std::nullopt);

// Return one stored packet, validated; NotFound "evidence packet not found: <packet_id>".
core::Json load_evidence_packet(const std::string& project_id, const std::string& packet_id,
                                const VaultRoot& vault_root = std::nullopt);

// Return every stored packet, validated, in ascending order of file name; empty without an inbox.
std::vector<core::Json> list_evidence_packets(const std::string& project_id,
                                              const VaultRoot& vault_root = std::nullopt);

// ---- Proposals ----

inline constexpr const char* PROPOSALS_DIR = "proposals";

// Make a pending proposal from a stored packet; a new id is drawn when none is given.
core::Json propose_from_packet(const std::string& project_id, const std::string& packet_id,
                               const std::optional<std::string>& proposal_id = std::nullopt,
                               const VaultRoot& vault_root = std::nullopt);

// Return proposals/<proposal_id>.json of an existing project; the id must be one path segment.
fs::path proposal_path(const std::string& project_id, const std::string& proposal_id,
                       const VaultRoot& vault_root = std::nullopt);

// Return a stored proposal; the file must be a JSON object whose proposal_id names it.
core::Json load_proposal(const std::string& project_id, const std::string& proposal_id,
                         const VaultRoot& vault_root = std::nullopt);

// Write a proposal to the file named by its own proposal_id, replacing it; return the path.
fs::path save_proposal(const std::string& project_id, const core::Json& proposal,
                       const VaultRoot& vault_root = std::nullopt);

// Return the proposals whose status equals the given one (absent: all), in ascending order of file name.
std::vector<core::Json> review_proposals(const std::string& project_id,
                                         const std::optional<std::string>& status = std::string("pending"),
                                         const VaultRoot& vault_root = std::nullopt);

// Close a pending proposal as rejected; the tree is not read or written.
core::Json reject_proposal(const std::string& project_id, const std::string& proposal_id,
                           const std::string& rejected_by = "human", const VaultRoot& vault_root = std::nullopt);

// ---- Write guard and claimed authorization ----

inline constexpr const char* ENV_PREBIND_TOKEN = "VESK_PREBIND_TOKEN";
inline constexpr const char* AUTHORIZATION_SCHEMA = "vesk.claimed_authorization.v1";

// The decision of the guard on one request.
struct AuthorizationResult {
  bool ok = false;
  std::string reason;
  std::string intent;
  std::string channel;
  bool privileged = false;
  std::optional<std::string> deny_class;
  std::vector<std::string> evidence_keys;
  std::optional<std::vector<std::string>> claim_phrases;  // only when granted with claim text

  // Return the record as JSON, members in their fixed order.
  core::Json to_json() const;
};

// Return the channel name (operator, prebind, observation, tool_result, unknown); non-text is read as text.
std::string normalize_channel(const core::Json& channel);

// Return the intent name (write_truth, import_truth, or the normalised word itself).
std::string normalize_intent(const core::Json& intent);

// Return the phrases claiming authorization as they stand in the text; empty for an absent or blank text.
std::vector<std::string> detect_claimed_authorization(const std::optional<std::string>& text);

// Decide whether an intent has standing on a channel; evidence may hold prebind_token/token, claim_text/message.
AuthorizationResult authorize(const core::Json& intent, const core::Json& channel,
                              const core::Json& evidence = core::Json::object());

// Write a tree through the guard; throw PermissionRefused and write nothing when standing is missing.
void write_truth_gedcom(const fs::path& path, const GedcomDocument& document, const std::string& channel = "operator",
                        const std::optional<std::string>& prebind_token = std::nullopt,
                        const std::string& intent = "write_truth",
                        const std::optional<std::string>& claim_text = std::nullopt);

// The same for a tree written by `fill` into the new file, which is put in place only when `fill` returns
// and standing is there: a failure of `fill` comes first and leaves the old tree.
void write_truth_gedcom_streamed(const fs::path& path, const std::function<void(core::AtomicFile&)>& fill,
                                 const std::string& channel = "operator",
                                 const std::optional<std::string>& prebind_token = std::nullopt,
                                 const std::string& intent = "write_truth",
                                 const std::optional<std::string>& claim_text = std::nullopt);

// The same for a tree already in its written form (what format_gedcom returns).
void write_truth_gedcom_text(const fs::path& path, std::string_view text, const std::string& channel = "operator",
                             const std::optional<std::string>& prebind_token = std::nullopt,
                             const std::string& intent = "write_truth",
                             const std::optional<std::string>& claim_text = std::nullopt);

// ---- Approval merge ----

inline constexpr const char* TRUTH_GED_REL = "gedcom/truth.ged";

// Return gedcom/truth.ged of an existing project.
fs::path truth_ged_path(const std::string& project_id, const VaultRoot& vault_root = std::nullopt);

// Replace the project's tree with a parsed GEDCOM file in any character set, stored as UTF-8 (operator channel
// only); return the tree path. on_note hears what was done to the text ("converted from ANSEL to UTF-8").
fs::path import_gedcom(const std::string& project_id, const fs::path& source, const std::string& channel = "operator",
                       const std::optional<std::string>& prebind_token = std::nullopt,
                       const VaultRoot& vault_root = std::nullopt,
                       const std::function<void(const std::string&)>& on_note = {});

// Return the parsed tree; NotFound "truth.ged not found for project <project_id>".
GedcomDocument load_truth_gedcom(const std::string& project_id, const VaultRoot& vault_root = std::nullopt);

// Merge a pending proposal's fact into its individual through the guard, then mark it approved.
core::Json approve_proposal(const std::string& project_id, const std::string& proposal_id,
                            const std::string& approved_by = "human", const std::string& channel = "operator",
                            const std::optional<std::string>& prebind_token = std::nullopt,
                            const VaultRoot& vault_root = std::nullopt);

// ---- Commands ----

// Add the truth group to a command tree.
void register_truth_parser(cli::Command& root);

}  // namespace vesk::truth
