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
#include "vault/vault.hpp"

namespace vesk::truth {

namespace fs = std::filesystem;

// ---- Evidence packets ----

inline constexpr const char* EVIDENCE_DIR = "inbox/evidence";
inline constexpr const char* HUMAN_GATE_REQUIRED = "HUMAN_GATE_REQUIRED";

// True when an id can name a file inside one folder: non-empty, no slash, backslash or NUL, not "." or "..".
bool is_single_segment(std::string_view id);

// An evidence packet: one claim about one person from one source, waiting for a person to review it. Members
// whose type the format leaves open (any JSON value) stay JSON values.
struct EvidencePacket {
  std::string packet_id;
  core::Json portal;                    // writers use fs, antenati, ancestry or htr
  std::vector<core::Json> person_refs;  // non-empty; the first names the person the claim is about
  core::Json claim = core::Json::object();   // holds fact; writers add date, place, note, transcript
  core::Json status;                    // writers use CANDIDATE
  core::Json source = core::Json::object();  // holds kind and ref; writers add retrieved, local_path
  core::Json added_by;                  // writers use agent
  std::string merge = HUMAN_GATE_REQUIRED;
  // The members as read, in their order: the ones named above sit at their places (their values above are
  // written in their stead), every other member (task_id, budget, a portal's detail, ...) is kept as it came.
  core::Json extra = core::Json::object();

  // Validate as validate_evidence_packet (same messages) and read the members.
  static EvidencePacket from_json(const core::Json& data);
  // Return the packet with its members in the order read; one made in code writes the members above first.
  core::Json to_json() const;
};

// Return the packet unchanged, or throw InvalidValue with the first rule it breaks. Writes nothing.
core::Json validate_evidence_packet(const core::Json& data);

// Read a packet file and validate it; a file that does not parse fails with the JSON reader's description.
core::Json validate_evidence_packet_file(const fs::path& path);

// Store a packet as inbox/evidence/<packet_id>.json, replacing an earlier one; return the path.
fs::path accept_evidence_packet(const vault::Project& project, const EvidencePacket& packet);

// The same for a packet given as JSON, validated before the project is looked at.
fs::path accept_evidence_packet(const vault::Project& project, const core::Json& packet);

// As accept_evidence_packet, reading the packet from a file.
fs::path accept_evidence_packet_file(const vault::Project& project, const fs::path& packet_path);

// When the tree already holds the packet's fact for its person, cited from the same source record and page,
// return "<tag> of <xref>" (such a packet is not landed again); else nothing.
std::optional<std::string> fact_held_with_source(const vault::Project& project, const core::Json& packet);

// Return inbox/evidence/<packet_id>.json of an existing project; the id must be one path segment.
fs::path evidence_path(const vault::Project& project, const std::string& packet_id);

// Return one stored packet, validated; NotFound "evidence packet not found: <packet_id>".
EvidencePacket load_evidence_packet(const vault::Project& project, const std::string& packet_id);

// Return every stored packet, validated, in ascending order of file name; empty without an inbox.
std::vector<EvidencePacket> list_evidence_packets(const vault::Project& project);

// What a packet writer does when the inbox already holds a packet that says the same.
enum class OnIdentical { land_copy, point_to_it };

// A stored packet found to say the same as a new one.
struct StoredPacket {
  std::string packet_id;
  fs::path path;
};

// Return the packet with the members that differ on every run of the same search removed: its id, the
// retrieval date and the budget a run spent. Two packets are copies when these forms are equal.
core::Json packet_content(const core::Json& packet);

// Return the first packet file of a folder (ascending file name) whose content equals the packet's, or
// nothing. Files that are not JSON objects are passed over: they cannot be the packet being written.
std::optional<StoredPacket> find_identical_packet_in(const fs::path& dir, const core::Json& packet);

// The same in the project's evidence inbox, accepted and pending packets alike.
std::optional<StoredPacket> find_identical_packet(const vault::Project& project, const core::Json& packet);

// What the operator read in a document they hold, for `truth evidence add`.
struct OperatorEvidence {
  std::string person;  // "@I9@"
  std::string fact;    // BIRT, DEAT, MARR, RESI, ...
  std::optional<std::string> date;   // GEDCOM ("12 MAR 1901") or ISO ("1901-03-12")
  std::optional<std::string> place;
  std::string source;                // the document: "Atto di nascita n. 45, Calitri 1901"
  std::optional<std::string> page;   // where in it
  std::optional<std::string> blob;   // the scan's intake hash (or a prefix of it)
  std::optional<std::string> confidence;  // high, medium or low
  std::optional<std::string> transcript;
  std::optional<std::string> note;
};

// Write a packet (portal "operator", source kind "document") from the operator's own evidence into the inbox
// and record the act; the person must be in the tree when there is one. Return the packet.
EvidencePacket add_operator_evidence(const vault::Project& project, const OperatorEvidence& evidence,
                                     const std::optional<std::string>& actor = std::nullopt);

// ---- Proposals ----

inline constexpr const char* PROPOSALS_DIR = "proposals";

// A pending change of one fact of one person, made from one evidence packet. A file may hold any JSON in a
// member; a value that does not have the type below leaves the field empty and is kept as it was in `extra`.
struct Proposal {
  std::string proposal_id;
  std::optional<std::string> xref;                // the person, "@I1@"
  core::Json fact = core::Json::object();         // {tag, date, place} as written (a date may be a bare year)
  std::optional<std::string> evidence_packet_id;  // the packet it came from
  std::optional<std::string> status;              // pending, approved or rejected
  std::optional<std::string> approved_by;         // none (null) until approved
  std::optional<std::string> rejected_by;         // written once rejected
  std::optional<std::string> reason;              // why it was rejected, when given
  // The members as read, in their order: known ones at their places (their typed values written in their
  // stead when set), any other member kept as it came.
  core::Json extra = core::Json::object();

  // Read a proposal object (the caller checks its proposal_id); InvalidValue when it is not an object.
  static Proposal from_json(const core::Json& data);
  // Return the members in the order read, then the known ones set since, in the order above (a proposal made
  // in code writes proposal_id to approved_by always, null when empty; rejected_by and reason when set).
  core::Json to_json() const;

  // The value a member had as read or as last set (null when absent), for messages that quote it.
  core::Json member(const char* key) const;
  bool is_pending() const { return status && *status == "pending"; }
  // The fact's tag when it is text, else empty.
  std::string fact_tag() const;
  // Close the proposal: status, approved_by and the closing members set as the two end states have them.
  void mark_approved(const std::string& by);
  void mark_rejected(const std::string& by, const std::optional<std::string>& why);
};

// Make a pending proposal from a stored packet; a new id is drawn when none is given.
Proposal propose_from_packet(const vault::Project& project, const std::string& packet_id,
                             const std::optional<std::string>& proposal_id = std::nullopt);

// Return proposals/<proposal_id>.json of an existing project; the id must be one path segment.
fs::path proposal_path(const vault::Project& project, const std::string& proposal_id);

// Return a stored proposal; the file must be a JSON object whose proposal_id names it.
Proposal load_proposal(const vault::Project& project, const std::string& proposal_id);

// Write a proposal to the file named by its own proposal_id, replacing it; return the path.
fs::path save_proposal(const vault::Project& project, const Proposal& proposal);

// The records as the JSON their files hold, for readers that take JSON.
std::vector<core::Json> to_json(const std::vector<EvidencePacket>& packets);
std::vector<core::Json> to_json(const std::vector<Proposal>& proposals);

// What to do when the packet already has a pending or approved proposal.
enum class ExistingProposal { allow, refuse };

// As propose_from_packet; with ExistingProposal::refuse a packet that already has a pending or approved proposal
// is refused (AlreadyExists, naming it). The act is recorded in the audit log under `actor` (none: the OS user).
Proposal propose_packet(const vault::Project& project, const std::string& packet_id, ExistingProposal existing,
                        const std::optional<std::string>& actor = std::nullopt);

// Return the proposals whose status equals the given one (absent: all), in ascending order of file name.
std::vector<Proposal> review_proposals(const vault::Project& project,
                                       const std::optional<std::string>& status = std::string("pending"));

// Close a pending proposal as rejected; the tree is not read or written.
// The reason, when given, is kept in the proposal as "reason" and in the audit entry.
Proposal reject_proposal(const vault::Project& project, const std::string& proposal_id,
                         const std::string& rejected_by = "human",
                         const std::optional<std::string>& reason = std::nullopt,
                         const std::optional<std::string>& actor = std::nullopt);

// ---- Write guard and claimed authorization ----

inline constexpr const char* ENV_PREBIND_TOKEN = "VESK_PREBIND_TOKEN";
inline constexpr const char* AUTHORIZATION_SCHEMA = "vesk.claimed_authorization.v1";

// Where a request to write the tree comes from, as the guard reads the word it was given.
enum class Channel { operator_channel, prebind, observation, tool_result, unknown };

// What a request wants: one of the two privileged writes of the tree, or anything else.
enum class Intent { write_truth, import_truth, other };

// The names records and messages use: operator, prebind, observation, tool_result, unknown.
std::string_view channel_name(Channel channel);
// write_truth, import_truth; "other" for the rest (records show the word itself).
std::string_view intent_name(Intent intent);

// Read a channel or intent word the loose way agents and hosts write them ("Tool-Output", "pin", "merge"):
// trimmed, case and "-"/"_" ignored, synonyms taken; an unknown channel is Channel::unknown. Non-text is read as
// text.
Channel parse_channel(const core::Json& word);
Intent parse_intent(const core::Json& word);

// The decision of the guard on one request.
struct AuthorizationResult {
  bool ok = false;
  std::string reason;
  Intent intent = Intent::other;
  std::string intent_word;  // as normalised; the intent's name when it is a privileged one
  Channel channel = Channel::unknown;
  std::optional<std::string> deny_class;
  std::vector<std::string> evidence_keys;
  std::optional<std::vector<std::string>> claim_phrases;  // only when granted with claim text

  bool privileged() const { return intent != Intent::other; }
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
fs::path truth_ged_path(const vault::Project& project);

// How many people, families and sources a tree holds (its INDI, FAM and SOUR records).
struct TreeCounts {
  long long people = 0;
  long long families = 0;
  long long sources = 0;

  // True when any of the three is smaller than in `other`.
  bool smaller_than(const TreeCounts& other) const {
    return people < other.people || families < other.families || sources < other.sources;
  }
};

// Return the counts of a tree file (read as lines, never built as a tree).
TreeCounts count_tree_file(const fs::path& path);

// What an import did: the tree it wrote, the tree it replaced (none when there was none) and the history entry
// under which the replaced tree can be restored.
struct ImportSummary {
  TreeCounts imported;
  std::optional<TreeCounts> replaced;
  long long history_entry = 0;
  std::vector<std::string> lost;           // approved proposals whose facts the new file lacks (now pending)
  std::vector<std::string> reapplied;      // of those, approved again on top of the new file (--reapply)
  std::vector<std::string> not_reapplied;  // "<proposal id>: <why>", left pending
};

// What an import does when the tree holds approved facts the new file lacks.
enum class ImportMode {
  keep_approvals,  // refuse, naming how many approved facts and which people would be lost
  replace,         // import; the lost approvals go back to pending (undo brings the earlier tree back)
  reapply,         // import, then approve the lost proposals again on top of the new file
};

// Replace the project's tree with a parsed GEDCOM file in any character set, stored as UTF-8 (operator channel
// only); return the tree path. The tree it replaces is kept in history; the act is recorded in history and audit
// under `actor` (none: the OS user). on_note hears what was done to the text ("converted from ANSEL to UTF-8").
fs::path import_gedcom(const vault::Project& project, const fs::path& source, const std::string& channel = "operator",
                       const std::optional<std::string>& prebind_token = std::nullopt,
                       const std::optional<std::string>& actor = std::nullopt, ImportSummary* summary = nullptr,
                       const std::function<void(const std::string&)>& on_note = {},
                       ImportMode mode = ImportMode::keep_approvals);

// The same, by the OS user, reporting what was done to the text to on_note.
inline fs::path import_gedcom(const vault::Project& project, const fs::path& source, const std::string& channel,
                              const std::optional<std::string>& prebind_token,
                              const std::function<void(const std::string&)>& on_note) {
  return import_gedcom(project, source, channel, prebind_token, std::nullopt, nullptr, on_note);
}

// Return the parsed tree; NotFound "truth.ged not found for project <project id>".
GedcomDocument load_truth_gedcom(const vault::Project& project);

// One value of a proposal beside the value the tree holds for the same fact.
struct FactChange {
  std::string tag;    // the fact, e.g. BIRT
  std::string field;  // DATE or PLAC
  std::optional<std::string> current;
  std::string proposed;
  bool replaces = false;         // the approval puts the proposed value in place of the tree's (--replace)
  bool loses_precision = false;  // a full date by a year, a place by a shorter one, an exact date by an estimate
  bool differs = false;          // the tree holds another value for a fact a person has once
};

// Where an approval puts the proposal's fact. Nothing the tree held is removed or changed, except the one
// value the operator chose to replace.
enum class MergeKind {
  new_event,          // the person had no such event, or can have many (RESI, OCCU, CENS, ...): a new one
  cites_existing,     // the tree holds the same fact: a new source citation on that event
  completes_existing, // the event lacks the date or place the proposal gives: that line and a citation are added
  further_event,      // a once-only fact with another value: a further event, the tree's stays first (preferred)
  replaces_value,     // as asked with --replace: the proposal's value in place, the earlier one kept in a note
};

// Return a sentence for the reviewer: "adds a further BIRT event (the tree's stays first) ...".
std::string describe_merge(MergeKind kind, const std::string& tag);

// True for the facts a person has once (BIRT, CHR, DEAT, BURI, CREM, ...): a different value is another claim
// about the same event. Every other fact (RESI, OCCU, CENS, EMIG, IMMI, NATU, EVEN, ...) can be had many times.
bool is_once_only_fact(std::string_view tag);

// How an approval treats what the tree holds.
struct ApproveOptions {
  bool replace = false;          // put the proposal's value in place of the tree's differing one
  bool allow_synthetic = false;  // approve a packet made by a cassette or mock in a project that is no demo
};

// True when a packet was written by a cassette, a mock or another rehearsal source ("synthetic": true).
bool is_synthetic_packet(const core::Json& packet);

// Return "DATE of BIRT: '14 MAR 1881' -> '1881' (replaces, loses precision)".
std::string describe_change(const FactChange& change);

// Merge a pending proposal's fact into its individual through the guard, then mark it approved. The tree it
// replaces is kept in history; values the approval replaces are added to `replaced` when given; the act is
// recorded in history and audit under `actor` (none: the OS user).
Proposal approve_proposal(const vault::Project& project, const std::string& proposal_id,
                          const std::string& approved_by = "human", const std::string& channel = "operator",
                          const std::optional<std::string>& prebind_token = std::nullopt,
                          const std::optional<std::string>& actor = std::nullopt,
                          std::vector<FactChange>* replaced = nullptr, const ApproveOptions& options = {});

// ---- Preview ----

// A pending proposal as the reviewer sees it against the tree.
struct ProposalPreview {
  Proposal proposal;
  bool person_found = false;       // the xref names an INDI of the tree
  std::optional<std::string> name;  // that person's first NAME
  std::vector<FactChange> changes;  // what approving would set, beside what is there
  std::vector<std::string> conflicts;  // other pending proposals of the same fact that set other values
  MergeKind merge = MergeKind::new_event;  // where approving would put the fact
  bool synthetic = false;                  // the packet is rehearsal data
};

// Return the pending proposals with names, current values and markers (read only).
std::vector<ProposalPreview> preview_pending(const vault::Project& project);

// Return the ids of accepted packets no proposal has been made from, in file order.
std::vector<std::string> unproposed_packets(const vault::Project& project);

// Return the unified diff (3 lines of context) of truth.ged that approving the pending proposal would make.
std::string proposal_diff(const vault::Project& project, const std::string& proposal_id,
                          const ApproveOptions& options = {});

// Return a unified diff of two texts split into lines; empty when they are equal.
std::string unified_diff(std::string_view before, std::string_view after, const std::string& before_label,
                         const std::string& after_label, size_t context = 3);

// ---- History of the tree ----

// Every version of truth.ged the kit wrote or found is kept under its SHA-256 as <hash>.ged (a copy of its own,
// sharing blocks where the file system can, never a link to the tree), with one JSON line per change in the index.
inline constexpr const char* HISTORY_DIR = "gedcom/history";
inline constexpr const char* HISTORY_INDEX = "index.jsonl";

// Return the history entries in order, each with its number "n" first (n counts from 1).
std::vector<core::Json> tree_history(const vault::Project& project);

// Put the tree as it stood after history entry `n` back in place, through the guard; the act is itself
// recorded in history and audit. Return the new history entry.
core::Json restore_tree_version(const vault::Project& project, long long n, const std::string& channel = "operator",
                                const std::optional<std::string>& prebind_token = std::nullopt,
                                const std::optional<std::string>& actor = std::nullopt);

// Put back the tree as it stood before the last change not yet undone (repeated, it walks further back).
// Return the new history entry.
core::Json undo_last_change(const vault::Project& project, const std::string& channel = "operator",
                            const std::optional<std::string>& prebind_token = std::nullopt,
                            const std::optional<std::string>& actor = std::nullopt);

}  // namespace vesk::truth
