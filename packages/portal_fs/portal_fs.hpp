#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "playbook/playbook.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::portal_fs {

namespace fs = std::filesystem;

// ---- Settings ----

inline const std::array<std::string, 2> ALLOWED_MODES = {"cassette", "live"};
inline constexpr const char* ENV_LIVE = "VESK_FS_LIVE";
inline constexpr const char* DEFAULT_OUTPUT_DIR = "inbox/evidence";
inline constexpr const char* HITS_FIXTURE = "portal_fs/data/synthetic_fs_hits.json";

// FamilySearch's developer site, where production API access goes through a compatibility review.
// The address is only recorded in live packets; no FamilySearch service is ever called.
inline constexpr const char* ENV_COMPAT_REVIEW_HOST = "VESK_FS_DEVELOPER_HOST";
inline constexpr const char* DEFAULT_COMPAT_REVIEW_HOST = "developers.familysearch.org";
inline constexpr const char* COMPAT_REVIEW_PATH = "/main/docs/compatibility-review-process";

// Return the compatibility-review page address: https://<VESK_FS_DEVELOPER_HOST or default><path>.
std::string compat_review_url();

// The request budget, run results and landing are the portal package's, shared by the three adapters.
using portal::BudgetExceededError;
using portal::BudgetTracker;
using portal::RunContext;
using portal::RunResult;

// ---- FamilySearch adapter ----

// One FamilySearch-style hit as the search client returns it.
struct FSRecordHit {
  std::string person_id;
  std::string name;
  std::string place;
  std::optional<long long> birth_year;
  std::string ark;
  std::string collection;
  std::string record_type;
  std::string mode;  // live_stub or live_blocked

  // Return the hit object with the seven data members (birth_year null when absent).
  core::Json to_json() const;
};

// The search interface; every call is paid for by one budget request charged beforehand.
class FamilySearchClient {
 public:
  virtual ~FamilySearchClient() = default;
  virtual FSRecordHit search_person(const core::Json& query) = 0;
};

// Answers from the synthetic fixture and makes no request at all; labelled live_blocked when VESK_FS_LIVE is on.
class LiveStubFamilySearchClient : public FamilySearchClient {
 public:
  FSRecordHit search_person(const core::Json& query) override;
};

// Return a new live-stub client.
std::unique_ptr<FamilySearchClient> get_client();

// Return the fixture's "hits" array (default: the shipped fixture); InvalidValue when absent or empty.
core::Json load_synthetic_hits(const std::optional<fs::path>& path = std::nullopt);

// Build and validate the packet for one hit; writes nothing.
core::Json build_evidence_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs, const core::Json& hit,
                                 const std::optional<std::string>& packet_id = std::nullopt,
                                 const std::string& mode = "cassette");

// Pick a fixture hit, accept its packet into inbox/evidence/ and return the cassette result (without budget).
// The context says whether a packet the inbox already holds is landed again or pointed to, and how the run came.
RunResult run_cassette(const vault::Project& project, const std::string& task_id, const core::Json& query,
                       const std::vector<std::string>& person_refs, const std::string& output_dir = DEFAULT_OUTPUT_DIR,
                       const RunContext& context = {});

// Run one fs task through the client (injected, else the live stub) and return the live result.
RunResult run_live(const vault::Project& project, const playbook::Task& task, FamilySearchClient* client = nullptr,
                   const RunContext& context = {});

// A task as a caller has it: a Task, a task.json path (as a path or a text) or a parsed task.json object.
class TaskSource {
 public:
  TaskSource(playbook::Task task) : task_(std::move(task)) {}
  TaskSource(fs::path path) : task_(std::move(path)) {}
  TaskSource(const std::string& path) : task_(fs::path(path)) {}
  TaskSource(const char* path) : task_(fs::path(path)) {}
  TaskSource(core::Json object) : task_(std::move(object)) {}

  // Return the fs task: a file must exist and hold an object, and the portal must be fs.
  playbook::Task resolve() const;

 private:
  std::variant<playbook::Task, fs::path, core::Json> task_;
};

// Run one fs task and return the run result.
RunResult run_task(const TaskSource& task, const vault::Project& project, const std::string& mode = "cassette",
                   FamilySearchClient* client = nullptr, const RunContext& context = {});

}  // namespace vesk::portal_fs
