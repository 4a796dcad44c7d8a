#pragma once

#include "core/json.hpp"
#include "extract/extract.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::playbook {

namespace fs = std::filesystem;

inline constexpr const char* PLAYBOOK_DIR = "playbook";
inline constexpr const char* TASKS_DIR = "playbook/tasks";
inline constexpr const char* PLAN_MANIFEST = "manifest.json";
inline constexpr const char* FIND_PLAN_JSON = "find-plan.json";
inline constexpr const char* FIND_MD = "FIND.md";
inline constexpr const char* DEFAULT_OUTPUT_DIR = "inbox/evidence";
inline constexpr const char* UNKNOWN_XREF = "@UNKNOWN@";
inline constexpr int DEFAULT_MAX_REQUESTS = 5;
inline constexpr int DEFAULT_MAX_MINUTES = 10;
// Tasks are planned for at most this many people (so at most 20 tasks).
inline constexpr size_t MAX_PLAN_PEOPLE = 5;

// The portals in plan order.
inline const std::array<std::string, 4> PORTALS = {"fs", "antenati", "ancestry", "htr"};

inline constexpr const char* FIND_PLAN_NOTE =
    "Find plan from intake text. Open URLs in a browser; save acts to vault; approve only via truth approve / "
    "desktop Approve.";

// ---- Task contract ----

// The limits a portal adapter must respect for one task.
struct TaskBudget {
  int max_requests = DEFAULT_MAX_REQUESTS;
  int max_minutes = DEFAULT_MAX_MINUTES;

  // Return {"max_requests", "max_minutes"}.
  core::Json to_json() const;
};

// One unit of research for one portal.
struct Task {
  std::string task_id;
  std::string portal;
  core::Json query = core::Json::object();
  std::vector<std::string> person_refs{};
  TaskBudget budget{};
  std::string output_dir = DEFAULT_OUTPUT_DIR;

  // Return the task.json object: task_id, portal, query, person_refs, budget, output_dir.
  core::Json to_json() const;
};

// One person as the planner sees it; every value is text (birth_year: four digits or empty).
struct PlanPerson {
  std::string xref;
  std::string name;
  std::string given{};
  std::string surname{};
  std::string place{};
  std::string birth_year{};
  std::string birth_date{};
};

// Return the id prefix of a portal's tasks ("task_fs_", "task_ant_", "task_anc_", "task_htr_").
std::string task_id_prefix(std::string_view portal);

// Return a fresh task id: the portal's prefix and the first 8 hex digits of a random UUID.
std::string new_task_id(std::string_view portal);

// Return the id of what a task is: the portal's prefix and the first 8 hex digits of a hash of its identity
// (who, which records, where, when), so planning again gives the same id.
std::string stable_task_id(std::string_view portal, const std::vector<std::string>& identity);

// Return a fresh cassette packet id: "ep_cass_" and the first 10 hex digits of a random UUID.
std::string new_cassette_packet_id();

// Split a comma list: items trimmed, empty items dropped.
std::vector<std::string> split_comma_list(std::string_view text);

// Return the allowed portals in plan order for a requested list (absent: all four).
std::vector<std::string> allowed_portals(const std::optional<std::vector<std::string>>& requested);

// Return the comuni rows for one planning run, or no rows when the data is missing or unusable
// (every lookup then falls back to the raw place text).
extract::ComuneList comuni_for_planning();

// ---- Find plan ----

// Read the project's text-like intake blobs and merge the hints parsed from them, in manifest order.
extract::IntakeHintBundle hints_from_project(const vault::Project& project);

// Return one planning person per hint ("@HINT<n>@", n from 1).
std::vector<PlanPerson> people_from_hints_for_playbook(const extract::IntakeHintBundle& bundle);

// Return the find plan of a project (without "paths").
core::Json build_find_plan(const vault::Project& project);

// Return the FIND.md page of a plan.
std::string render_find_markdown(const core::Json& plan);

struct FindPlanFiles {
  fs::path json_path;
  fs::path md_path;
  core::Json plan;  // with "paths"
};

// Write playbook/find-plan.json and playbook/FIND.md from one plan.
FindPlanFiles write_find_plan(const vault::Project& project);

// ---- Planner ----

// Return the individuals of a GEDCOM text by a minimal line scrape (records "0 @I<digits>@ INDI" only).
std::vector<PlanPerson> scrape_individuals(std::string_view gedcom_text);

// The people the operator added to the plan beyond the applicant's line, kept in the project.
inline constexpr const char* PLAN_ADDITIONS_FILE = "playbook/plan.json";

// Return the xrefs the operator added to the plan, in the order added.
std::vector<std::string> planned_additions(const vault::Project& project);

// Add people of the tree to the plan (each must be in the tree); audited; returns every added xref.
std::vector<std::string> add_planned_people(const vault::Project& project, const std::vector<std::string>& xrefs);

// Return the ordered task graph of a project; reads only. With a recorded applicant the plan holds the line
// (people who may be living only when added) and the added people; notes says whom it left out and why.
std::vector<Task> plan_tasks(const vault::Project& project,
                             const std::optional<std::vector<std::string>>& portals = std::nullopt,
                             std::vector<std::string>* notes = nullptr);

// Write playbook/tasks/<task_id>.json per task and the plan manifest; return the task paths in task order.
// A task planned before keeps its file and whatever a run added to it; task files no longer planned go.
std::vector<fs::path> write_task_files(const vault::Project& project, const std::vector<Task>& tasks);

// ---- Cassettes ----

struct CassetteResult {
  std::string task_id;
  std::string portal;
  std::string packet_path;
  bool landed = true;  // false: an identical packet was already in the inbox, and packet_path is that one
};

// Return the synthetic evidence packet of one task.
core::Json cassette_packet(const Task& task, const std::string& packet_id, const std::string& retrieved);

// Accept one cassette packet into inbox/evidence/; return its path. Never touches truth.ged.
// With point_to_it, a packet the inbox already holds in the same words is returned instead of a new copy.
fs::path write_cassette_packet(const vault::Project& project, const Task& task,
                               truth::OnIdentical on_identical = truth::OnIdentical::land_copy,
                               bool* landed = nullptr);

// Write one packet per task in order, stopping at the first failure; without tasks, plan and write them first.
std::vector<CassetteResult> run_cassettes(const vault::Project& project,
                                          const std::optional<std::vector<Task>>& tasks = std::nullopt,
                                          truth::OnIdentical on_identical = truth::OnIdentical::land_copy);

}  // namespace vesk::playbook
