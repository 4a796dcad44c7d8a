#include "portal_ancestry/portal_ancestry.hpp"

#include "core/fs.hpp"
#include "portal/portal.hpp"

namespace vesk::portal_ancestry {

std::optional<std::string> path_contains_forbidden_token(const fs::path& path) {
  std::vector<std::string> components;
  for (const auto& part : core::expand_user(path)) components.push_back(portal::lower(part.string()));
  for (const auto& token : FORBIDDEN_PATH_TOKENS) {
    for (const auto& component : components) {
      if (component.find(token) != std::string::npos) return token;
    }
  }
  return std::nullopt;
}

fs::path assert_safe_output_path(const fs::path& path) {
  fs::path expanded = core::expand_user(path);
  if (auto token = path_contains_forbidden_token(expanded)) {
    throw TrainingPathRefusalError("refused: output path contains forbidden token '" + *token +
                                   "': " + expanded.string());
  }
  return expanded;
}

}  // namespace vesk::portal_ancestry
