#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::citizenship {

namespace fs = std::filesystem;

// ---- Pathways ----

// The checklist templates; the order is the order of every listing.
enum class PathwayId {
  BIRTH_REG_ABROAD,
  JS_ADMIN_CONSULATE,
  JS_ADMIN_COMUNE,
  JS_JUDICIAL_1948,
  JS_JUDICIAL_MINOR,
  JS_JUDICIAL_QUARRO,
  NAT_MARRIAGE,
  NAT_RESIDENCY,
};

// Every pathway in listing order.
inline constexpr std::array<PathwayId, 8> ALL_PATHWAYS = {
    PathwayId::BIRTH_REG_ABROAD,  PathwayId::JS_ADMIN_CONSULATE, PathwayId::JS_ADMIN_COMUNE,
    PathwayId::JS_JUDICIAL_1948,  PathwayId::JS_JUDICIAL_MINOR,  PathwayId::JS_JUDICIAL_QUARRO,
    PathwayId::NAT_MARRIAGE,      PathwayId::NAT_RESIDENCY,
};

// Return the identifier text of a pathway ("JS_ADMIN_CONSULATE").
std::string_view pathway_name(PathwayId pathway);

// Return the pathway named by an identifier text; throw InvalidValue naming an unknown one.
PathwayId parse_pathway(std::string_view text);

// Return the eight identifier texts in listing order.
std::vector<std::string> pathway_names();

// Return one object per pathway (id, title, venue, kind, aka, note) in listing order.
core::Json list_pathways();

// Return the object of one pathway (id, title, venue, kind, aka, note).
core::Json pathway_meta(PathwayId pathway);
// As above for an identifier text; an unknown one fails with InvalidValue.
core::Json pathway_meta(std::string_view pathway);

// True for the administrative jure sanguinis pathways (kind "admin").
bool is_admin_pathway(PathwayId pathway);
// True for the judicial jure sanguinis pathways (kind "judicial").
bool is_judicial_pathway(PathwayId pathway);

// ---- Document catalogue ----

// One document type of the catalogue (immutable, read from data).
struct DocumentSpec {
  std::string doc_id;
  std::string title;
  std::string purpose;
  std::string issuing;
  bool research_ok;
  bool filing_grade;
  bool apostille;
  std::string translation;  // "none", "asseverata" or "venue_fork"
  std::string note;
};

// The pathway documents' catalogue, relative to the packages folder.
inline constexpr const char* PATHWAY_DOCUMENTS_FILE = "citizenship/data/pathway_documents.json";

// The document types in catalogue order, read once per process from PATHWAY_DOCUMENTS_FILE.
const std::vector<DocumentSpec>& doc_catalog();

// Return the catalogue entry of a doc_id, or nullptr.
const DocumentSpec* find_document(std::string_view doc_id);

// Return the document rows of a pathway in its order, then the extra ids not yet listed and known to the
// catalogue (as "if_applicable"); a "venue_fork" translation is resolved for the pathway's venue.
core::Json documents_for_pathway(PathwayId pathway, const std::vector<std::string>& extra_doc_ids = {});

// ---- Triage facts ----

// The operator's optional facts about a case. Each field holds the value as given: unset is null; the flag
// rules test true and false exactly, the routing tests use truthiness.
struct TriageFacts {
  core::Json ancestor_naturalized_before_next_birth;
  core::Json next_gen_minor_at_naturalization;
  core::Json maternal_child_born_before_1948;
  core::Json meets_quarro_parent_grandparent_exclusive_italian;
  core::Json filed_before_2025_03_27_rome;
  core::Json prefer_comune_residency;
  core::Json parent_already_recognized_italian;
  core::Json registering_minor_foreign_birth;
  core::Json marriage_to_italian;
  core::Json severe_name_mismatch;
  core::Json post_1992_bipolar_minor_issue;
  core::Json pre_2025_clear_intent_claim;
  core::Json quarro_under_constitutional_review;
  core::Json minor_sezioni_unite_watch;
  core::Json appointment_impossible_claim;
  core::Json abroad_applicant_long_horizon;
  core::Json italian_parent_gp_residency_plan;
  core::Json comune_abis_claim;
  core::Json beneficio_art4_track;
  core::Json riacquisto_window_claim;
  core::Json consular_abis_claim;
  core::Json consular_cap_watch;
  // The art. 3-bis gate, the minor issue's residence test, the 1861 test and the routes' facts.
  core::Json applicant_born_abroad;
  core::Json applicant_holds_other_citizenship;
  core::Json exception_a_application_filed;
  core::Json exception_a_bis_appointment_communicated;
  core::Json exception_b_court_case_filed;
  core::Json exception_d_parent_resided_in_italy;
  core::Json child_lived_with_parent_at_loss;
  core::Json italian_ancestor_died_before_1861;
  core::Json parent_or_grandparent_citizen_by_birth;
  core::Json child_within_declaration_term;

  // Return every field in declaration order, unset ones as null.
  core::Json to_json() const;
  // Take the value of every key naming a field, ignoring other keys; anything but an object gives no facts.
  static TriageFacts from_json(const core::Json& object);
  // Return the field of that name, or nullptr.
  core::Json* field(std::string_view name);
};

// The field names of TriageFacts in order, with the member each names.
struct TriageFactField {
  const char* name;
  core::Json TriageFacts::*member;
};
inline constexpr size_t TRIAGE_FACT_COUNT = 32;
extern const std::array<TriageFactField, TRIAGE_FACT_COUNT> TRIAGE_FACT_FIELDS;

// True only for the JSON value true / false (the flag rules' exact tests).
bool is_exactly_true(const core::Json& value);
bool is_exactly_false(const core::Json& value);

// ---- Soft flags ----

// The soft-flag codes (flags are raised in rule order, not in this order).
enum class SoftFlagId {
  SF_QUARRO_COSTITUZIONALE,
  SF_MINOR_SEZIONI_UNITE,
  SF_APPT_IMPOSSIBLE,
  SF_VENUE_ROME_CENTRAL,
  SF_NAT_2YR_PARENT_GP,
  SF_CASS_13818_HINT,
  SF_COMUNE_A_BIS,
  SF_BENEFICIO_ART4,
  SF_RIACQUISTO_WINDOW,
  SF_CONSULAR_A_BIS,
  SF_CONSULAR_CAP,
};

// Return the identifier text of a soft flag.
std::string_view soft_flag_name(SoftFlagId id);

// A research label raised from the facts; it never chooses or blocks a pathway.
struct SoftFlag {
  SoftFlagId code;
  std::string title;
  std::string detail;
  std::string ui_posture;
  std::vector<std::string> evidence_doc_ids;
  core::Json sources = core::Json::array();  // the legal data file's source objects

  // Return code, title, detail, ui_posture, evidence_doc_ids, legal_advice (false) and sources.
  core::Json to_json() const;
};

// Evidence documents that soft flags add to a checklist, by kind of claim.
extern const std::vector<std::string> APPOINTMENT_EVIDENCE_DOC_IDS;
extern const std::vector<std::string> MUNICIPAL_A_BIS_DOC_IDS;
extern const std::vector<std::string> CONSULAR_A_BIS_DOC_IDS;
extern const std::vector<std::string> BENEFICIO_DOC_IDS;
extern const std::vector<std::string> LETT_D_RESIDENCY_DOC_IDS;

// Return the raised soft flags in rule order.
std::vector<SoftFlag> collect_soft_flags(const TriageFacts& facts);

// Return the JSON forms of the raised soft flags.
core::Json soft_flags_as_dicts(const TriageFacts& facts);

// Return the evidence ids of all raised flags, each once, in order of first appearance.
std::vector<std::string> evidence_doc_ids_for_facts(const TriageFacts& facts);

// Return the court glossary: objects with body and role.
core::Json court_glossary();

// ---- Triage ----

// A red flag raised from the facts (immutable); its texts and sources come from the legal data file.
struct RedFlag {
  std::string code;
  std::string title;
  std::string detail;
  std::optional<PathwayId> suggested_pathway;
  bool halt_admin = false;
  bool halts_descent = false;        // no descent pathway, administrative or judicial, is suggested
  core::Json sources = core::Json::array();  // the legal data file's source objects
  bool confirmed = true;             // every source confirmed

  // Return code, title, detail, suggested_pathway (identifier or null), halt_admin, halts_descent, confirmed,
  // sources.
  core::Json to_json() const;
};

// The disclaimer carried by every output that names a pathway (from the legal data file).
std::string triage_disclaimer();

// The staleness warning of the legal data, when it is older than it may be trusted; nothing otherwise.
std::optional<std::string> legal_stale_warning();

// Where the applicant stands under art. 3-bis of Law 91/1992.
enum class GateState { not_applicable, open, closed, unset };

// Return "not_applicable", "open", "closed" or "unset".
std::string_view gate_state_name(GateState state);

// The art. 3-bis gate of one person: its state, the exceptions that hold and the facts still unset.
struct Gate {
  GateState state = GateState::unset;
  std::vector<std::string> holding;  // the exceptions that hold: "a", "a-bis", "b", "c", "d"
  std::vector<std::string> unset;    // the gate's facts still unset (field names)

  // True when an exception that keeps every descent pathway open (a, a-bis or b) holds.
  bool filed_by_cutoff() const;
  // Return state, summary, holding, unset and, per fact, its label, value and sources.
  core::Json to_json(const TriageFacts& facts) const;
};

// Judge the gate from the facts: not applicable when born in Italy or without another citizenship; open when
// an exception holds; closed when born abroad with another citizenship and every exception is false; else unset.
Gate assess_gate(const TriageFacts& facts);

// The suggested pathway with why it was chosen, the gate, the flags, the open questions and the facts.
struct TriageResult {
  PathwayId pathway;
  std::string source;
  bool admin_halt = false;
  bool descent_closed = false;  // the gate or the line leaves no descent pathway
  Gate gate;
  std::vector<RedFlag> red_flags;
  std::vector<SoftFlag> soft_flags;
  core::Json open_questions = core::Json::array();  // {fact, question} for each deciding fact still unset
  core::Json route = core::Json::object();          // the route the law distinguishes, with its sources
  TriageFacts facts;

  // The one-line form of the pathway for summaries: the id, qualified while the gate is unset or closed.
  std::string pathway_summary() const;

  // Return pathway, pathway_summary, source, admin_halt, descent_closed, gate, red_flags, soft_flags,
  // open_questions, route, disclaimer, legal_as_of, stale_warning (when stale) and facts.
  core::Json to_json() const;
};

// Return the red flags of the facts in rule order.
std::vector<RedFlag> collect_red_flags(const TriageFacts& facts);

// Suggest a pathway for the facts; an override (empty text counts as none) always wins, an unknown one fails.
TriageResult triage_pathway(const TriageFacts& facts = {},
                            const std::optional<std::string>& pathway_override = std::nullopt);

// ---- Stages and pack status ----

// Return the operator stages of a pathway.
core::Json stages_for_pathway(PathwayId pathway);

// The eleven canonical status words, in order.
inline constexpr std::array<std::string_view, 11> DOC_STATUSES = {
    "identified",          "requested",    "received",   "apostilled", "translated", "checklist_complete",
    "appointment_pending", "under_review", "recognized", "na",         "skipped",
};

// Return the fifteen accepted words: the canonical ones, then the older aliases.
std::vector<std::string> accepted_status_tokens();

// Strip and lower-case a status word, then map an older alias to its canonical word.
std::string normalize_status(std::string_view word);

// Return the plan's document_status read leniently: entries normalized, unusable ones dropped.
core::Json read_status_map(const core::Json& plan);

// Return a copy of the plan whose object rows carry status, status_note and status_updated.
core::Json apply_statuses_to_documents(const core::Json& plan);

// Return the new plan with the old plan's statuses (when there is an old plan) carried over and applied.
core::Json preserve_document_status(const core::Json& new_plan, const std::optional<core::Json>& old_plan);

// The playbook folder and the two checklist files of a project.
struct PlanPaths {
  fs::path playbook_dir;
  fs::path plan_json;
  fs::path markdown;
};

// Return the playbook folder and the two checklist files of an existing project.
PlanPaths plan_paths(const vault::Project& project);

// Write the plan as JSON and then its Markdown rendering, each replaced atomically; both texts are prepared
// before either file is touched.
void save_citizenship_files(const PlanPaths& paths, const core::Json& plan);

// Return the stored plan; NotFound when there is none, InvalidValue when it is not a JSON object.
core::Json load_citizenship_plan(const vault::Project& project);

// Record one document's status (today's date, the stripped note), rewrite both files and return the plan.
core::Json set_document_status(const vault::Project& project, const std::string& doc_id, const std::string& status,
                               const std::string& note = "");

// ---- Checklist ----

// The plan's note for the operator (the client-facing Markdown carries the legal data file's client note).
inline constexpr const char* PLAN_NOTE =
    "Citizenship document checklist (K183/K186). Research copies ≠ filing-grade. Apostille originals before "
    "translation. Human files at consulate/comune/court — Vesk only organizes the pack. Soft-flags are not "
    "eligibility.";

// Return the find context drawn from the project's find plan, or nothing when it cannot be used.
std::optional<core::Json> read_find_context(const fs::path& project_dir);

// Build the plan object of a project; writes nothing.
core::Json build_citizenship_plan(const vault::Project& project,
                                  const std::optional<std::string>& pathway = std::nullopt,
                                  const TriageFacts& facts = {}, bool from_find = false);

// Return the text of CITIZENSHIP.md for a plan object (any shape: missing values render empty).
std::string render_citizenship_markdown(const core::Json& plan);

// What writing a checklist produced.
struct ChecklistWrite {
  fs::path json_path;
  fs::path markdown_path;
  core::Json plan;
  std::optional<fs::path> damaged_copy;  // where a stored plan that could not be read was kept
  std::string damage;                    // why it could not be read
};

// Build the plan, carry the stored statuses (and, with from_find, an earlier find context) over, and
// replace both files. A stored plan that cannot be read is first moved aside to
// "<plan>.damaged-<UTC time>", so that the statuses it holds can still be recovered by hand.
ChecklistWrite write_citizenship_checklist(const vault::Project& project,
                                           const std::optional<std::string>& pathway = std::nullopt,
                                           const TriageFacts& facts = {}, bool from_find = false);

}  // namespace vesk::citizenship
