#pragma once

// One temporary vault with one project per fuzzing process: the truth targets reset the project's
// folders for each input instead of making a vault each time.
#include "fuzz/targets.hpp"

#include "vault/vault.hpp"

#include <optional>
#include <string>

namespace vesk::fuzz {

namespace fs = std::filesystem;

inline constexpr const char* FUZZ_PROJECT = "fuzzproj";

struct TruthVault {
  TempFolder folder{"truth"};
  std::optional<std::string> root = (folder.path() / "vault").string();
  std::filesystem::path project = vault::create_project(FUZZ_PROJECT, root);
  vault::Project resolved = vault::Project::at(FUZZ_PROJECT, root);

  static TruthVault& get() {
    static TruthVault instance;
    return instance;
  }
};

}  // namespace vesk::fuzz
