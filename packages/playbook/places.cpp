#include "playbook/places.hpp"

#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::playbook {

ComuneIndex place_index() {
  return ComuneIndex::of_rows(extract::load_comuni_if_usable(extract::Synthetic::refused));
}

std::optional<truth::LineResult> line_of_project(const std::string& project_id,
                                                 const std::optional<std::string>& vault_root,
                                                 const ComuneIndex& index) {
  auto applicant = truth::load_applicant(vault::ensure_project(project_id, vault_root));
  if (!applicant) return std::nullopt;
  std::filesystem::path tree = truth::truth_ged_path(vault::Project::at(project_id, vault_root));
  std::error_code ec;
  if (!std::filesystem::exists(tree, ec)) return std::nullopt;
  return truth::find_line(tree, applicant->xref, index.italian_test());
}

}  // namespace vesk::playbook
