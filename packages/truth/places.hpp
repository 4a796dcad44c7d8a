#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// How places of the tree and of notes are read: folded for comparison, split into parts, and judged Italian
// or not against the comuni list.
namespace vesk::truth {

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

// How a place was read: whether it is in Italy, which comune (the frazione it names kept apart), or which other
// country it names. A place naming a country other than Italy is never Italian, whatever the comuni list says.
struct PlaceVerdict {
  bool italian = false;
  std::optional<ComuneEntry> comune;  // set when one comune is designated (today's name, when the list knows it)
  std::string frazione;               // the village or frazione named with the comune ("San Trovaso")
  std::string former_name;            // the old comune name the place used, when the list gives today's
  std::string country;                // "IT", or the code of the foreign country named ("US", "BR", ...)
  std::string country_name;           // that country as the place or the list names it
  bool pinned = false;                // the comune was set by the operator for this place text

  bool abroad() const { return !country.empty() && country != "IT"; }
  // One line for the operator: "comune PREGANZIOL (TV), frazione San Trovaso", "abroad: United States", ...
  std::string reading() const;
};

// The country a place names, from its most general part naming one: "IT" for Italy (or one of its regions),
// a code such as "US", "BR", "AR" for another country (its states and provinces included), or empty.
struct PlaceCountry {
  std::string code;
  std::string name;
};
PlaceCountry place_country(std::string_view place);

// The province code a text names: a code ("TV"), a province's name ("Treviso"), or "Provincia di Treviso".
std::string province_code(std::string_view text);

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

  // Read this place text (or a comma part of a place equal to it, accents and case folded) as this comune:
  // the operator's word wins over every reading.
  void pin(std::string_view place_text, ComuneEntry comune);

  // The comuni (today's, where the list knows them) whose name folds to this text, in data order; rows of
  // foreign states are never among them.
  std::vector<ComuneEntry> comuni_named(std::string_view name) const;

 private:
  struct Found {
    std::vector<size_t> rows;
    std::string frazione;
  };
  std::optional<Found> find_in_part(const std::string& part) const;

  std::vector<ComuneEntry> rows_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;  // folded name -> rows, in data order
  std::unordered_map<std::string, std::vector<size_t>> by_cc_;    // cadastral code -> rows
  std::unordered_map<std::string, ComuneEntry> foreign_;          // folded name -> a foreign state's row (EE)
  std::unordered_map<std::string, ComuneEntry> pins_;             // folded place text -> pinned comune
};

}  // namespace vesk::truth
