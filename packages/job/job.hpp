#pragma once

#include "core/json.hpp"
#include "portal/portal.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::job {

namespace fs = std::filesystem;

inline constexpr long long DEFAULT_MAX_TASKS = 12;

// The operator's next steps after a run; the loop itself never approves anything.
inline const std::vector<std::string> NEXT_STEPS = {
    "Review evidence on Approve (vesk truth review / desktop Approve)",
    "Approve matches only: vesk truth approve <proposal_id> (human gate)",
    "Export: vesk job export --project \u2026 --kind share|ai|concierge",
};

// What one run of the loop in a project covers.
struct JobOptions {
  std::vector<std::string> portals{};  // empty: fs, antenati, ancestry
  std::string antenati_mode = "cassette";
  std::optional<std::string> image_url{};
  long long max_tasks = DEFAULT_MAX_TASKS;  // zero or less: no limit
};

// What one run of the loop did and what waits at the gate; the loop never approves anything.
struct JobResult {
  std::string project_id;
  fs::path find_plan;
  fs::path find_md;
  size_t subjects = 0;
  size_t tasks_planned = 0;
  std::vector<portal::RunResult> portal_results{};
  size_t evidence_packets = 0;
  size_t pending_proposals = 0;

  // Return how many portal runs pointed to a packet the inbox already held.
  size_t identical_packets() const;
  // Return the run's object: project, plan files, counts, each portal's result under its name, next steps.
  core::Json to_json() const;
};

// Write the find plan, plan and write the tasks, run the portal adapters, and report what waits at the gate; the
// run is recorded in the audit log as job.run (each portal run as portal.run, channel job).
JobResult run_client_job(const vault::Project& project, const JobOptions& options);

// Produce a deliverable after approval: "share", "ai" or "concierge" (which needs the passphrase).
core::Json export_deliverable(const vault::Project& project, const std::string& kind = "share",
                              const std::optional<std::string>& passphrase = std::nullopt);


}  // namespace vesk::job
