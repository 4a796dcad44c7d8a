#include "playbook/places.hpp"

#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::playbook {

ComuneIndex place_index() {
  return ComuneIndex::of_rows(extract::load_comuni_if_usable(extract::Synthetic::refused));
}

std::optional<truth::LineResult> line_of_project(const vault::Project& project, const ComuneIndex& index) {
  auto applicant = truth::load_applicant(project.ensure());
  if (!applicant) return std::nullopt;
  std::filesystem::path tree = truth::truth_ged_path(project);
  std::error_code ec;
  if (!std::filesystem::exists(tree, ec)) return std::nullopt;
  return truth::find_line(tree, applicant->xref, index.italian_test());
}

}  // namespace vesk::playbook
