#pragma once

#include "core/json.hpp"
#include "truth/lineage.hpp"
#include "truth/places.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The certificates each person of the applicant's line needs, chosen by the country of each event from a dated
// catalogue shipped as data, and the operator's tracker of where each of them stands.
namespace vesk::citizenship {

// ---- The catalogue (packages/citizenship/data/documents.json) ----

inline constexpr const char* DOCUMENT_CATALOGUE_FILE = "citizenship/data/documents.json";

// One certificate of one country for one kind of event.
struct CatalogueEntry {
  std::string doc_id;   // "BR_BIRTH"
  std::string country;  // "BR"; empty for the generic fallback
  std::string kind;     // BIRTH, MARRIAGE, DEATH, NATURALISATION
  core::Json title;     // {"en": …, "it": …}
  core::Json issuing;
  core::Json apostille_by;
  bool apostille = false;
  bool translation = false;
  std::optional<int> valid_months;  // certificates older than this are refused where the office says so
  std::string note;
  std::string source;
  bool confirmed = false;

  // The text in a language ("en" or "it"), English when that language is missing.
  static std::string localized(const core::Json& texts, std::string_view lang);
};

// Where civil registration began for the region of an Italian place.
struct CivilRegistration {
  int from = 0;
  std::string area;    // empty when the region could not be told
  bool confirmed = false;
};

class DocumentCatalogue {
 public:
  // The catalogue shipped with the program, read once per process.
  static const DocumentCatalogue& shipped();
  // A catalogue from its JSON form; InvalidValue naming what is wrong.
  static DocumentCatalogue from_json(const core::Json& data);

  const std::string& as_of() const { return as_of_; }
  int overdue_after_days() const { return overdue_after_days_; }
  const std::vector<CatalogueEntry>& entries() const { return entries_; }

  const CatalogueEntry* find(std::string_view doc_id) const;
  // The entry of a country for a kind of event (the proof of none for NATURALISATION when `none`); the generic
  // entry when the country has none.
  const CatalogueEntry& entry_for(std::string_view country, std::string_view kind, bool none = false) const;

  // The country code a place names ("BR"), read from its parts most general first; empty when none is known.
  std::string country_of(std::string_view place) const;
  // The country's display name in a language, or the code.
  std::string country_name(std::string_view code, std::string_view lang) const;

  // The tracked kind a --doc value names: a kind, an alias, a catalogue id or an older checklist id.
  std::optional<std::string> kind_of(std::string_view doc) const;
  // For an older checklist id: its kind and whether it stood for the Italian certificates.
  std::optional<std::pair<std::string, bool>> legacy(std::string_view doc_id) const;

  // When civil registration began where an Italian place lies, from its province (code or name) or region;
  // `province` is the comuni list's code for the place when known.
  CivilRegistration civil_registration(std::string_view place, std::string_view province = "") const;

 private:
  struct Country {
    std::string code;
    core::Json name;
    std::vector<std::string> names;         // folded
    std::vector<std::string> subdivisions;  // folded
  };
  struct Area {
    std::string area;
    int from = 0;
    bool confirmed = false;
    std::vector<std::string> regions;                             // folded
    std::vector<std::pair<std::string, std::string>> provinces;  // code, folded name
  };
  std::string as_of_;
  int overdue_after_days_ = 90;
  std::vector<CatalogueEntry> entries_;
  std::vector<Country> countries_;
  std::vector<std::pair<std::string, std::string>> kind_aliases_;
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> legacy_;
  std::vector<Area> areas_;
  int default_from_ = 1866;
};

// ---- Documents per person ----

// One certificate one person of the line needs.
struct PersonDocument {
  std::string person;  // xref
  std::string name;
  std::string role;    // applicant, line, italian_ancestor
  int generation = 0;  // 0 for the applicant, counting up the line
  std::string kind;    // BIRTH, MARRIAGE, DEATH, NATURALISATION
  std::string doc_id;
  std::string country;  // the event's country code; empty when the tree does not tell
  bool in_tree = false;
  std::string date;   // as written in the tree
  std::string place;
  std::vector<std::string> sources;
  std::string condition;  // "" (needed), "if_deceased"
  std::vector<std::string> reasons;  // why this certificate was chosen, for the operator

  core::Json to_json() const;
};

// The certificates of every person of the line, in line order (applicant first), each chosen by the country of
// its event. `index` judges Italian places and gives their province; may be empty.
std::vector<PersonDocument> documents_for_line(const truth::LineResult& line, const DocumentCatalogue& catalogue,
                                               const truth::ComuneIndex& index = {});

// ---- The tracker (playbook/documents.json) ----

inline constexpr const char* TRACKER_FILE = "playbook/documents.json";

// The states of a tracked certificate, in the order work on it usually runs.
inline constexpr std::array<std::string_view, 8> TRACKER_STATES = {
    "needed", "requested", "received", "apostilled", "translated", "certified", "ready", "not_needed",
};

// What `citizenship doc set` changes on one row; unset members keep their value.
struct DocumentUpdate {
  std::string person;
  std::string doc;
  std::optional<std::string> state;
  std::optional<std::string> ref;
  std::optional<std::string> office;
  std::optional<std::string> note;
  std::optional<std::string> blob;
  std::optional<std::string> date;     // the day of the state change (today when unset)
  std::optional<std::string> issued;   // the issue date printed on the certificate
  std::optional<std::string> expires;  // an expiry the office stated
};

// Map a state of the older per-type checklist status to a tracker state.
std::string tracker_state_from_status(std::string_view status);

// The rows of the tracker: every certificate of the line with what the operator recorded, the older per-type
// statuses of `plan_status` (a checklist's document_status) for rows never set, and the overdue and expired
// flags as of `today` (yyyymmdd).
core::Json merge_tracker_rows(const std::vector<PersonDocument>& documents, const core::Json& stored,
                              const core::Json& plan_status, const DocumentCatalogue& catalogue, long today);

// Per person: counts by state, how many are done, overdue and expired.
core::Json tracker_progress(const core::Json& rows);

// The project's tracker: the line of the recorded applicant (NotFound without one) merged with the stored file.
core::Json project_tracker(const vault::Project& project);

// Record a change to one row and return the row as it now reads. Audited as citizenship.doc_set.
core::Json set_tracked_document(const vault::Project& project, const DocumentUpdate& update);

// ---- The report for the client ----

enum class ReportFormat { pdf, html };

// What the report shows, as a layout description the PDF and HTML writers share.
core::Json build_report_layout(const vault::Project& project, std::string_view lang);

// The HTML page of a layout.
std::string render_report_html(const core::Json& layout);

// The PDF bytes of a layout (through the report plug-in module).
std::string render_report_pdf(const core::Json& layout);

// Write the report and return its path (default: <project>/reports/citizenship-report-<lang>.<ext>).
std::filesystem::path write_report(const vault::Project& project, std::string_view lang, ReportFormat format,
                                   const std::optional<std::filesystem::path>& output);

}  // namespace vesk::citizenship
