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

}  // namespace vesk::truth
