#pragma once

#include "extract/extract.hpp"
#include "truth/lineage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whether a place of the tree or of a note is an Italian comune, and which one.
namespace vesk::playbook {

struct PlaceVerdict {
  bool italian = false;
  std::optional<extract::ComuneRecord> comune;  // set when one comune is designated
};

class ComuneIndex {
 public:
  explicit ComuneIndex(const extract::ComuneList& rows);

  bool empty() const { return by_name_.empty(); }

  // The place's parts are looked up from the most specific one up, accents and case folded. A comune found
  // counts only when the place goes on to name Italy, a comune or the comune's province, or ends there: a
  // town abroad may share a comune's name.
  PlaceVerdict judge(std::string_view place) const;

 private:
  std::unordered_map<std::string, std::vector<const extract::ComuneRecord*>> by_name_;
  extract::ComuneList rows_;
};

// The line of the project's recorded applicant, read with the comuni list's judgement of places; nothing when
// no applicant is recorded or the project has no tree.
std::optional<truth::LineResult> line_of_project(const std::string& project_id,
                                                 const std::optional<std::string>& vault_root,
                                                 const ComuneIndex& index);

}  // namespace vesk::playbook
