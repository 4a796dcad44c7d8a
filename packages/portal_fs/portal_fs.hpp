#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "playbook/playbook.hpp"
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
inline constexpr const char* PACKET_PREFIX = "ep_fs_";

// FamilySearch's developer site, where production API access goes through a compatibility review.
// The address is only recorded in live packets; no FamilySearch service is ever called.
inline constexpr const char* ENV_COMPAT_REVIEW_HOST = "VESK_FS_DEVELOPER_HOST";
inline constexpr const char* DEFAULT_COMPAT_REVIEW_HOST = "developers.familysearch.org";
inline constexpr const char* COMPAT_REVIEW_PATH = "/main/docs/compatibility-review-process";

// Return the compatibility-review page address: https://<VESK_FS_DEVELOPER_HOST or default><path>.
std::string compat_review_url();

// ---- Request budget ----

using BudgetExceededError = core::BudgetExceeded;

// What a run had spent against its task's budget when it was asked.
struct BudgetSpent {
  int requests = 0;
  int max_requests = 0;
  double elapsed_minutes = 0;  // rounded to 4 decimals
  int max_minutes = 0;

  // Return {requests, max_requests, elapsed_minutes, max_minutes}.
  core::Json to_json() const;
};

// Counts requests and wall-clock minutes of one adapter run against a task's budget; never persisted.
struct BudgetTracker {
  playbook::TaskBudget budget{};
  int requests = 0;
  double started = 0;  // monotonic seconds when the tracker was made

  // Return a fresh tracker with no requests and the clock started now.
  static BudgetTracker from_task_budget(const playbook::TaskBudget& budget);

  // Return the minutes since the tracker was made.
  double elapsed_minutes() const;
  // Throw BudgetExceededError when the request count or the minutes are used up.
  void check() const;
  // Reserve one request slot before the request it pays for is made.
  void charge_request();
  // Return what was spent so far.
  BudgetSpent spent() const;
  // Return spent() as the JSON object packets record.
  core::Json snapshot() const;
};

// ---- Run results ----

// The portals whose runs land evidence packets.
enum class Portal { fs, antenati, ancestry };

// Return the portal's name as results and packets spell it.
std::string portal_name(Portal portal);

// The image an Antenati run stored in the project.
struct RunImage {
  std::string local_path;  // relative to the project folder, "/"-separated
  std::string sha256;
  std::string iiif_ref;
};

// What one portal run did: the packet it landed, or the stored one that already says the same, and what it spent.
struct RunResult {
  Portal portal = Portal::fs;
  std::string mode;         // cassette or live; Antenati also live_stub
  std::string client_mode;  // FamilySearch live runs: live_stub or live_blocked
  std::string task_id;
  std::string packet_id;
  fs::path packet_path;
  bool landed = true;             // false: packet_id and packet_path name the stored packet; no copy landed
  std::string ark;                // FamilySearch
  std::string output_dir;         // FamilySearch cassette runs: echoed only (the packet lands in the inbox)
  std::string compat_review_url;  // FamilySearch live runs
  RunImage image{};               // Antenati
  std::optional<BudgetSpent> budget{};

  // Return the object each portal's runs have always printed, with its members in their order.
  core::Json to_json() const;
};

// Return the line a command prints for a run that landed no copy ("" for one that landed a packet).
std::string not_landed_line(const RunResult& result);

// ---- Shared by the portal adapters ----

// Lower-case a text in every script; bytes that are not UTF-8 stay as they are.
std::string lower(std::string_view text);

// Return a member of an object when it is a string; empty otherwise.
std::string json_text(const core::Json& object, const char* key);

// Return the hit chosen for a query: the first whose name contains the query name, or whose place
// contains the first comma part of the query place (place_hint, else place), hit by hit; else the first.
const core::Json& select_hit(const core::Json& hits, const core::Json& query);

// Return a fresh packet id: the prefix and the first 10 hex digits of a random UUID.
std::string new_packet_id(std::string_view prefix);

// Build a Task from a task.json object without checking its portal. task_id is required; budget fields
// default to 5 and 10 and become whole numbers; person_refs default to ["@UNKNOWN@"]; output_dir to the given default.
playbook::Task task_from_json(const core::Json& object, const std::string& default_output_dir);

// Return the task file a --task value names: the file itself when it exists, else the project's planned task
// playbook/tasks/<value>.json when the value is a task id and that file exists, else the value unchanged (so
// that reading it fails with the usual "task file not found").
fs::path resolve_task_argument(const vault::Project& project, const std::string& value);

// Where a run's packet ended up: a new file, or the stored packet that already says the same.
struct Landing {
  std::string packet_id;
  fs::path path;
  bool landed = true;
};

// Accept a packet into the project's inbox; with OnIdentical::point_to_it a stored packet that says the same
// (truth::find_identical_packet) is pointed to instead and nothing is written.
Landing land_packet(const vault::Project& project, const core::Json& packet, truth::OnIdentical on_identical);

// Return a result of the portal's run that names where its packet ended up.
RunResult run_result(Portal portal, const std::string& mode, const Landing& landing);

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
// on_identical says whether a packet the inbox already holds is landed again or pointed to.
RunResult run_cassette(const vault::Project& project, const std::string& task_id, const core::Json& query,
                       const std::vector<std::string>& person_refs, const std::string& output_dir = DEFAULT_OUTPUT_DIR,
                       truth::OnIdentical on_identical = truth::OnIdentical::land_copy);

// Run one fs task through the client (injected, else the live stub) and return the live result.
RunResult run_live(const vault::Project& project, const playbook::Task& task, FamilySearchClient* client = nullptr,
                   truth::OnIdentical on_identical = truth::OnIdentical::land_copy);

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
                   FamilySearchClient* client = nullptr,
                   truth::OnIdentical on_identical = truth::OnIdentical::land_copy);

}  // namespace vesk::portal_fs
