#pragma once

#include "core/json.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/places.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line from an applicant up to the nearest ancestor born in Italy, read from the tree. The tree is
// scanned, not built, so a large file costs one pass and a small index of the facts a line needs.
namespace vesk::truth {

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
  std::vector<LineEvent> residences;  // RESI events, in tree order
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
    std::optional<LineEvent> birth;
    std::optional<LineEvent> naturalization;
    std::optional<LineEvent> death;
    std::vector<LineEvent> residences;
    std::string sex;
  };
  std::vector<Forebear> forebears;
  // "paternal" (every link through a father), "maternal" (every link through a mother) or "mixed"; empty when
  // no Italian-born ancestor was found.
  std::string kind;

  // Generations from the Italian-born ancestor down to the applicant (the ancestor's child is 1).
  std::optional<int> generations() const;
  core::Json to_json() const;
};

// Most generations the search climbs.
inline constexpr int MAX_LINE_GENERATIONS = 12;

// Most lines find_lines returns; a tree with much pedigree collapse could otherwise yield thousands.
inline constexpr size_t MAX_LINES = 64;

// Every line from the applicant up to an Italian-born ancestor (each path stops at the first person born in
// Italy), nearest first, the father's side first at equal distance. Empty when the applicant is missing or no
// Italian-born ancestor is found.
std::vector<LineResult> find_lines(const std::filesystem::path& tree, const std::string& applicant_xref,
                                   const ItalianPlaceTest& italian = {});
std::vector<LineResult> find_lines_in_text(std::string_view tree_text, const std::string& applicant_xref,
                                           const ItalianPlaceTest& italian = {});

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
  std::optional<int> line;            // the line the operator chose (1-based), if any
  std::string via;                    // or the person the chosen line runs through
  std::vector<std::string> children;  // minor children the operator added, each with a gate of its own

  core::Json to_json() const;
};

// The applicant of a project, or nothing when none was recorded or the file cannot be used.
std::optional<ApplicantRecord> load_applicant(const std::filesystem::path& project_dir);

// Write the record atomically.
void save_applicant(const std::filesystem::path& project_dir, const ApplicantRecord& record);

// True when the tree holds an individual record with this xref.
bool tree_has_individual(const std::filesystem::path& tree, std::string_view xref);

}  // namespace vesk::truth
