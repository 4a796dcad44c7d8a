#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk::job {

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

// Write the find plan, plan and write the tasks, run the portal adapters, and report what waits at the gate.
core::Json run_client_job(const vault::Project& project, const JobOptions& options);

// Produce a deliverable after approval: "share", "ai" or "concierge" (which needs the passphrase).
core::Json export_deliverable(const vault::Project& project, const std::string& kind = "share",
                              const std::optional<std::string>& passphrase = std::nullopt);


}  // namespace vesk::job
