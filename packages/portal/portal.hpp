#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "playbook/playbook.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the portal adapters share: the request budget, the run helpers, synthetic hits and the one constructor of
// a candidate evidence packet.
namespace vesk::portal {

namespace fs = std::filesystem;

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

// ---- Portals and their runs ----

// The portals whose runs land evidence packets.
enum class Portal { fs, antenati, ancestry };

// Return the portal's name as results and packets spell it.
std::string portal_name(Portal portal);

// Return the prefix of the packet ids a portal makes: ep_fs_, ep_ant_ or ep_anc_.
std::string packet_prefix(Portal portal);

// True when a run mode makes rehearsal data (cassette, mock, a stub standing in for the portal): everything but a
// live answer from the portal itself.
bool is_rehearsal_mode(std::string_view mode);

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
  bool landed = true;  // false: packet_path names the stored identical packet, or the tree already holding the fact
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

// ---- Shared run helpers ----

// Lower-case a text in every script; bytes that are not UTF-8 stay as they are.
std::string lower(std::string_view text);

// Return a member of an object when it is a string; empty otherwise.
std::string json_text(const core::Json& object, const char* key);

// Return a member of a hit as it stands, null where the hit lacks it (detail objects copy hits this way).
core::Json hit_member(const core::Json& hit, const char* key);

// Return the hit chosen for a query: the first whose name contains the query name, or whose place
// contains the first comma part of the query place (place_hint, else place), hit by hit; else the first.
const core::Json& select_hit(const core::Json& hits, const core::Json& query);

// Return the "hits" array of a synthetic hit fixture; InvalidValue "synthetic <label> hits missing or empty"
// when it is absent, not an array or empty.
core::Json load_synthetic_hits(const fs::path& fixture, std::string_view label);

// Return a fresh packet id: the prefix and the first 10 hex digits of a random UUID.
std::string new_packet_id(std::string_view prefix);

// Return a packet id with the prefix that no <id>.json of the folder holds yet, so a packet never replaces another.
std::string fresh_packet_id(const fs::path& folder, std::string_view prefix);

// Return a whole number within int's range (a larger magnitude is clamped).
int clamp_to_int(long long value);

// Build a Task from a task.json object without checking its portal. task_id is required; budget fields
// default to 5 and 10 and become whole numbers; person_refs default to ["@UNKNOWN@"]; output_dir to the given default.
playbook::Task task_from_json(const core::Json& object, const std::string& default_output_dir);

// Return the task file a --task value names: the file itself when it exists, else the project's planned task
// playbook/tasks/<value>.json when the value is a task id and that file exists, else the value unchanged (so
// that reading it fails with the usual "task file not found").
fs::path resolve_task_argument(const vault::Project& project, const std::string& value);

// ---- The candidate evidence packet ----

// What an adapter found, to be put into a candidate packet. The members every packet has are filled here; the
// adapter's own members (task, mode, detail object, doctrine) follow in the order the adapter gives them.
struct Candidate {
  Portal portal = Portal::fs;
  std::string mode;  // the run mode; a rehearsal mode marks the packet "synthetic": true
  std::optional<std::string> packet_id{};  // none: a fresh id with the portal's prefix
  std::vector<std::string> person_refs{};  // empty: ["@UNKNOWN@"]
  std::string fact;
  std::string date;
  std::string place;
  std::string note;
  std::string source_kind;
  std::string source_ref;
  std::string local_path;
  core::Json members = core::Json::object();  // the adapter's own members, in order
};

// Build and validate a candidate packet: packet_id, portal, person_refs, claim, status CANDIDATE, source (retrieved
// today), added_by agent, merge HUMAN_GATE_REQUIRED, the adapter's members, then "synthetic": true for rehearsal
// data. Writes nothing.
core::Json candidate_packet(const Candidate& candidate);

// ---- Landing ----

// How a run lands its packet, and how the act is recorded.
struct RunContext {
  truth::OnIdentical on_identical = truth::OnIdentical::land_copy;  // a packet the folder already holds
  std::string channel = "cli";  // how the run came: cli, job, assistant

  RunContext(truth::OnIdentical identical = truth::OnIdentical::land_copy, std::string how = "cli")
      : on_identical(identical), channel(std::move(how)) {}
};

// Where a run's packet ended up: a new file, or the stored packet that already says the same.
struct Landing {
  std::string packet_id;
  fs::path path;
  bool landed = true;
};

// Accept a packet into the project's inbox; with OnIdentical::point_to_it a stored packet that says the same
// (truth::find_identical_packet) is pointed to instead and nothing is written.
Landing land_packet(const vault::Project& project, const core::Json& packet, truth::OnIdentical on_identical);

// Write a packet into a folder of the project other than the inbox (as <folder>/<packet_id>.json); with
// OnIdentical::point_to_it a packet of that folder that says the same is pointed to instead.
Landing land_packet_in(const fs::path& folder, const core::Json& packet, truth::OnIdentical on_identical);

// Return a result of the portal's run that names where its packet ended up.
RunResult run_result(Portal portal, const std::string& mode, const Landing& landing);

// After a run: note a rehearsal in its planned task file (the task stays open) and record the run in the audit
// log as portal.run (portal, mode, task and packet ids, channel), the operator its actor.
void record_run(const vault::Project& project, const RunResult& result, const core::Json& packet,
                const RunContext& context);

// Return the planned task file of a task id (playbook/tasks/<task_id>.json), or nothing when there is none.
std::optional<fs::path> planned_task_file(const vault::Project& project, const std::string& task_id);

// Note in a planned task file that a rehearsal ran it: "rehearsed" {on, packet, synthetic} and, when the task has
// no state yet, "state": "open". A rehearsal never finishes the task it rehearses. No file: nothing is written.
void note_rehearsed(const vault::Project& project, const std::string& task_id, const fs::path& packet_path);

}  // namespace vesk::portal
