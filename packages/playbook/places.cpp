#include "playbook/places.hpp"

#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

#include <algorithm>

namespace vesk::playbook {

ComuneIndex::ComuneIndex(const extract::ComuneList& rows) : rows_(rows) {
  for (const auto& row : rows_) by_name_[truth::fold_place_text(row.nome)].push_back(&row);
}

PlaceVerdict ComuneIndex::judge(std::string_view place) const {
  PlaceVerdict verdict;
  verdict.italian = truth::place_names_italy(place);
  std::vector<std::string> parts = truth::place_parts(place);
  std::vector<std::string> folded;
  for (const auto& part : parts) {
    // "Calitri (AV)": the bracket gives the province.
    std::string text = part;
    std::string bracket;
    if (auto open = text.find('('); open != std::string::npos) {
      auto close = text.find(')', open);
      bracket = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
      text = text.substr(0, open);
      folded.push_back(truth::fold_place_text(text));
      if (!bracket.empty()) folded.push_back(truth::fold_place_text(bracket));
    } else {
      folded.push_back(truth::fold_place_text(text));
    }
  }
  for (size_t i = 0; i < folded.size(); ++i) {
    auto it = by_name_.find(folded[i]);
    if (it == by_name_.end()) continue;
    const auto& rows = it->second;
    auto names_province = [&](const extract::ComuneRecord* row) {
      std::string prov = truth::fold_place_text(row->prov);
      for (size_t j = i + 1; j < folded.size(); ++j)
        if (folded[j] == prov) return true;
      return false;
    };
    // What follows the comune must keep the place in Italy.
    bool tail_italian = verdict.italian || i + 1 == folded.size() || by_name_.count(folded.back()) ||
                        std::any_of(rows.begin(), rows.end(), names_province);
    if (!tail_italian) continue;
    verdict.italian = true;
    std::vector<const extract::ComuneRecord*> pick;
    for (const auto* row : rows)
      if (names_province(row)) pick.push_back(row);
    if (pick.empty()) pick = rows;
    std::vector<const extract::ComuneRecord*> active;
    for (const auto* row : pick)
      if (row->active) active.push_back(row);
    if (active.size() == 1) {
      verdict.comune = *active.front();
    } else if (active.empty() && pick.size() == 1) {
      verdict.comune = *pick.front();
    } else {
      // Several comuni share the name and nothing in the place tells them apart.
      bool one_province = std::all_of(active.begin(), active.end(),
                                      [&](const auto* row) { return row->prov == active.front()->prov; });
      if (!active.empty() && one_province) verdict.comune = *active.front();
    }
    return verdict;
  }
  return verdict;
}

std::optional<truth::LineResult> line_of_project(const std::string& project_id,
                                                 const std::optional<std::string>& vault_root,
                                                 const ComuneIndex& index) {
  auto applicant = truth::load_applicant(vault::ensure_project(project_id, vault_root));
  if (!applicant) return std::nullopt;
  std::filesystem::path tree = truth::truth_ged_path(project_id, vault_root);
  std::error_code ec;
  if (!std::filesystem::exists(tree, ec)) return std::nullopt;
  return truth::find_line(tree, applicant->xref, [&](std::string_view place) { return index.judge(place).italian; });
}

}  // namespace vesk::playbook
