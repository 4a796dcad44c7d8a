#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The line from an applicant up to the nearest ancestor born in Italy, read from the tree. The tree is
// scanned, not built, so a large file costs one pass and a small index of the facts a line needs.
namespace vesk::truth {

// ---- Dates ----

// What a GEDCOM date can stand for: the earliest and the latest day, as yyyymmdd numbers. Approximate
// dates (ABT, EST, CAL) are widened by a year on each side; open ranges (BEF, AFT) leave one end open.
struct DateSpan {
  std::string text;  // as written, trimmed
  std::optional<long> earliest;
  std::optional<long> latest;
  bool exact = false;  // one calendar day, no qualifier

  bool known() const { return earliest || latest; }
  // The year when the whole span lies in one year (exact or year-only), else the earliest year, else none.
  std::optional<int> year() const;
  // "YYYY-MM-DD" for an exact day, else empty.
  std::string iso() const;
};

DateSpan parse_gedcom_date(std::string_view text);

// True when every day of a lies before every day of b; false when every day of a lies after every day of
// b; nothing when the spans touch or either is unknown.
std::optional<bool> surely_before(const DateSpan& a, const DateSpan& b);

// ---- Places ----

// Lower case with Latin accents and apostrophes removed and blanks collapsed ("Cefalù" -> "cefalu").
std::string fold_place_text(std::string_view text);

// The comma-separated parts of a place, trimmed, empty parts dropped, most specific first.
std::vector<std::string> place_parts(std::string_view place);

// True when the place text itself names Italy: a part that is Italy (in English or Italian, the Kingdom
// included) or one of its regions.
bool place_names_italy(std::string_view place);

// Decides whether a birth place is in Italy; the default is place_names_italy.
using ItalianPlaceTest = std::function<bool(std::string_view place)>;

// One row of the comuni list, as much of it as judging a place needs.
struct ComuneEntry {
  std::string cc;    // cadastral code
  std::string prov;  // province code
  std::string nome;  // official name
  bool active = false;
};

struct PlaceVerdict {
  bool italian = false;
  std::optional<ComuneEntry> comune;  // set when one comune is designated
};

// Whether a place of the tree or of a note is an Italian comune, and which one. The one judgement every
// reader of places shares, so the line, the checklist and the planner agree on what counts as Italy.
class ComuneIndex {
 public:
  ComuneIndex() = default;
  explicit ComuneIndex(std::vector<ComuneEntry> rows);

  // From any list of rows with cc, prov, nome and active (the comuni list's records).
  template <class Rows>
  static ComuneIndex of_rows(const Rows& rows) {
    std::vector<ComuneEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.push_back(ComuneEntry{row.cc, row.prov, row.nome, row.active});
    return ComuneIndex(std::move(entries));
  }

  bool empty() const { return by_name_.empty(); }

  // The place's parts are looked up from the most specific one up, accents and case folded. A comune found
  // counts only when the place goes on to name Italy, a comune or the comune's province, or ends there: a
  // town abroad may share a comune's name. A place naming Italy is Italian with or without a comune.
  PlaceVerdict judge(std::string_view place) const;

  // judge(place).italian as a test for find_line; the index must outlive the test.
  ItalianPlaceTest italian_test() const;

 private:
  std::vector<ComuneEntry> rows_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;  // folded name -> rows, in data order
};

// ---- The line ----

struct LineEvent {
  std::string kind;  // birth, marriage, naturalization, emigration, death
  std::string tag;   // the GEDCOM tag it was read from (EVEN for a typed event)
  DateSpan date;
  std::string place;
  std::vector<std::string> sources;  // the titles (or texts) of the sources cited on the event
  bool in_italy = false;             // the place passed the line's test of Italian places

  core::Json to_json() const;
};

struct LinePerson {
  std::string xref;
  std::string name;  // display name, slashes removed
  std::string given;
  std::string surname;
  std::vector<std::string> aliases;  // other NAME lines, display form
  std::string sex;                   // M, F or empty
  std::optional<LineEvent> birth;
  std::optional<LineEvent> marriage;  // to the other parent of the next person down the line
  std::optional<LineEvent> naturalization;
  std::optional<LineEvent> emigration;
  std::optional<LineEvent> death;
  bool born_in_italy = false;
  bool is_applicant = false;  // no marriage or death is expected of the applicant

  // The kinds of event the tree does not hold for this person (marriage only where one is expected).
  std::vector<std::string> missing() const;
  core::Json to_json() const;
};

struct LineResult {
  std::string applicant;
  bool applicant_found = false;
  // From the applicant up to the Italian-born ancestor (last); only the applicant when none was found.
  std::vector<LinePerson> people;
  bool italian_ancestor_found = false;
  // The parents and grandparents of the applicant with where each was born ("" when not known).
  struct Forebear {
    std::string xref;
    std::string name;
    int generation = 0;  // 1 parent, 2 grandparent
    std::string birth_place;
    bool born_in_italy = false;
  };
  std::vector<Forebear> forebears;

  // Generations from the Italian-born ancestor down to the applicant (the ancestor's child is 1).
  std::optional<int> generations() const;
  core::Json to_json() const;
};

// Most generations the search climbs.
inline constexpr int MAX_LINE_GENERATIONS = 12;

// Find the line in a tree file; a missing applicant gives applicant_found false. Lines outside the grammar
// are passed over. The Italian-born ancestor is the nearest one, the father's side first at equal distance.
LineResult find_line(const std::filesystem::path& tree, const std::string& applicant_xref,
                     const ItalianPlaceTest& italian = {});

// The same on a text, for tests and callers holding the tree in memory.
LineResult find_line_in_text(std::string_view tree_text, const std::string& applicant_xref,
                             const ItalianPlaceTest& italian = {});

// ---- The applicant record (a small JSON file in the project, never in the tree) ----

inline constexpr const char* APPLICANT_FILE = "playbook/applicant.json";

struct ApplicantRecord {
  std::string xref;
  std::string recorded;  // local date

  core::Json to_json() const;
};

// The applicant of a project, or nothing when none was recorded or the file cannot be used.
std::optional<ApplicantRecord> load_applicant(const std::filesystem::path& project_dir);

// Write the record atomically.
void save_applicant(const std::filesystem::path& project_dir, const ApplicantRecord& record);

// True when the tree holds an individual record with this xref.
bool tree_has_individual(const std::filesystem::path& tree, std::string_view xref);

}  // namespace vesk::truth
