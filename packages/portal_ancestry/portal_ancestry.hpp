#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "playbook/playbook.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::portal_ancestry {

namespace fs = std::filesystem;

// Research content is never kept for training.
inline constexpr bool NO_TRAIN_ON_CONTENT = true;

// Tested in this order; a substring of any path component is a hit ("constraints" contains "train").
inline const std::array<std::string, 3> FORBIDDEN_PATH_TOKENS = {"train", "corpus", "finetune"};

inline const std::array<std::string, 1> ALLOWED_MODES = {"cassette"};
inline constexpr const char* DEFAULT_OUTPUT_DIR = "inbox/evidence";
inline constexpr const char* LADDER = "us_census_staging";
inline constexpr const char* HITS_FIXTURE = "portal_ancestry/data/synthetic_cassette_hits.json";

// An output path that looks like a training, corpus or fine-tuning store.
class TrainingPathRefusalError : public core::InvalidValue {
 public:
  // A refused path is a usage fault of the caller: it ends the run with status 2.
  explicit TrainingPathRefusalError(const std::string& message) : core::InvalidValue(message, 2) {}
};

// ---- Output guard ----

// Return the first forbidden token found in the path's components (a leading "~" expanded first), or nothing.
std::optional<std::string> path_contains_forbidden_token(const fs::path& path);

// Return the path with a leading "~" expanded, or throw TrainingPathRefusalError.
fs::path assert_safe_output_path(const fs::path& path);

// ---- Cassette adapter ----

// Return the fixture's "hits" array (default: the shipped fixture); InvalidValue when absent or empty.
core::Json load_synthetic_hits(const std::optional<fs::path>& path = std::nullopt);

// Build and validate the packet; the hit is chosen from the fixture when none is given.
core::Json build_cassette_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs,
                                 const std::optional<std::string>& packet_id = std::nullopt,
                                 const std::optional<core::Json>& hit = std::nullopt);

// Guard, confine to the project, build and write <folder>/<packet_id>.json atomically; return the file's path.
// With OnIdentical::point_to_it a packet of the folder that says the same is returned and nothing is written.
fs::path write_cassette_evidence(const vault::Project& project, const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs,
                                 const std::string& output_dir = DEFAULT_OUTPUT_DIR,
                                 truth::OnIdentical on_identical = truth::OnIdentical::land_copy);

// Run one cassette: from a Task, a task file (which replaces the Task) or the given query and people. Without a
// task the id derives from the query and the people, so the same research run again is the same task.
portal::RunResult run_cassette(const vault::Project& project,
                                  const std::optional<playbook::Task>& task = std::nullopt,
                                  const std::optional<fs::path>& task_path = std::nullopt,
                                  const std::optional<core::Json>& query = std::nullopt,
                                  const std::optional<std::vector<std::string>>& person_refs = std::nullopt,
                                  const std::optional<std::string>& output_dir = std::nullopt,
                                  const portal::RunContext& context = {});

// The command's entry point: the mode must be in ALLOWED_MODES.
portal::RunResult run(const vault::Project& project, const std::string& mode,
                         const std::optional<fs::path>& task_path = std::nullopt,
                         const std::optional<core::Json>& query = std::nullopt,
                         const std::optional<std::vector<std::string>>& person_refs = std::nullopt,
                         const std::optional<std::string>& output_dir = std::nullopt,
                         const portal::RunContext& context = {});

}  // namespace vesk::portal_ancestry
