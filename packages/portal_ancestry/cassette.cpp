#include "portal_ancestry/portal_ancestry.hpp"

#include "core/data.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <system_error>

namespace vesk::portal_ancestry {

namespace {

core::Json default_query() {
  core::Json q = core::Json::object();
  q["ladder"] = LADDER;
  q["no_train"] = true;
  return q;
}

using portal::hit_member;
using portal::json_text;

// Read a task file as an ancestry task; a file without portal is taken as one.
playbook::Task load_task_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("task file not found: " + path.string());
  core::Json data = core::read_json_file(path);
  if (!data.is_object()) throw core::InvalidValue("task must be a JSON object: " + path.string());
  playbook::Task task = portal::task_from_json(data, DEFAULT_OUTPUT_DIR);
  if (task.portal.empty() && (!data.contains("portal") || data["portal"].is_null())) task.portal = "ancestry";
  if (task.portal != "ancestry") throw core::InvalidValue("task portal must be ancestry, got '" + task.portal + "'");
  return task;
}

}  // namespace

core::Json load_synthetic_hits(const std::optional<fs::path>& path) {
  return portal::load_synthetic_hits(path ? *path : core::data_path(HITS_FIXTURE), "cassette");
}

core::Json build_cassette_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs,
                                 const std::optional<std::string>& packet_id, const std::optional<core::Json>& hit) {
  core::Json chosen;
  if (hit) {
    chosen = *hit;
  } else {
    core::Json hits = load_synthetic_hits();
    chosen = portal::select_hit(hits, query);
  }
  core::Json year = hit_member(chosen, "year");
  std::string collection = json_text(chosen, "collection");
  std::string url = json_text(chosen, "url");

  portal::Candidate c;
  c.portal = portal::Portal::ancestry;
  c.mode = "cassette";
  c.packet_id = packet_id;
  c.person_refs = person_refs;
  c.fact = "RESI";
  c.date = core::is_truthy(year) ? core::json_as_text(year) : std::string();
  c.place = json_text(chosen, "place");
  if (c.place.empty()) c.place = json_text(query, "place_hint");
  if (c.place.empty()) c.place = json_text(query, "place");
  c.note = "cassette ancestry assist for " + task_id + "; synthetic " +
           (collection.empty() ? std::string("record") : collection);
  c.source_kind = "url";
  c.source_ref = url.empty() ? "cassette://ancestry/" + task_id : url;

  core::Json doctrine = core::Json::object();
  doctrine["no_ancestry_train"] = true;
  doctrine["no_train_on_content"] = NO_TRAIN_ON_CONTENT;
  doctrine["research_assist_only"] = true;

  core::Json ancestry = core::Json::object();
  ancestry["record_id"] = hit_member(chosen, "record_id");
  ancestry["collection"] = hit_member(chosen, "collection");
  ancestry["synthetic"] = true;

  c.members["task_id"] = task_id;
  c.members["cassette"] = true;
  c.members["mode"] = "cassette";
  c.members["doctrine"] = std::move(doctrine);
  c.members["ancestry"] = std::move(ancestry);
  return portal::candidate_packet(c);
}

namespace {

// The packet written and where it ended up.
struct Landed {
  portal::Landing landing;
  core::Json packet;
};

Landed land_cassette_evidence(const vault::Project& project, const std::string& task_id, const core::Json& query,
                              const std::vector<std::string>& person_refs, const std::string& output_dir,
                              truth::OnIdentical on_identical) {
  const fs::path& project_folder = project.ensure();
  const fs::path folder = assert_safe_output_path(output_dir);
  const fs::path dest = assert_safe_output_path(folder.is_absolute() ? folder : project_folder / folder);
  // Packets stay inside the project: no ".." climb, no absolute folder elsewhere, no link leading out.
  const fs::path resolved = core::resolve_path(dest.lexically_normal());
  if (!core::is_within(resolved, project_folder)) {
    throw core::RemoteOutputError("output_dir must resolve under project vault (" + project_folder.string() +
                                  "), got " + resolved.string());
  }
  // A link inside the project may still lead into a training store.
  assert_safe_output_path(resolved);

  const std::string packet_id = portal::fresh_packet_id(resolved, portal::packet_prefix(portal::Portal::ancestry));
  core::Json packet = build_cassette_packet(task_id, query, person_refs, packet_id);
  if (packet["merge"] != truth::HUMAN_GATE_REQUIRED) {
    throw core::InvalidValue("ancestry packets must set merge=HUMAN_GATE_REQUIRED");
  }
  if (packet["portal"] != "ancestry") throw core::InvalidValue("ancestry packets must set portal=ancestry");
  // The folder the packet would land in is where a copy would stand.
  portal::Landing landing = portal::land_packet_in(resolved, packet, on_identical);
  return {std::move(landing), std::move(packet)};
}

// The id of a research run without a task: what it looks for and for whom.
std::string ad_hoc_task_id(const core::Json& query, const std::vector<std::string>& person_refs) {
  std::vector<std::string> identity = {core::canonical_json(query)};
  identity.insert(identity.end(), person_refs.begin(), person_refs.end());
  return playbook::stable_task_id("ancestry", identity);
}

}  // namespace

fs::path write_cassette_evidence(const vault::Project& project, const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs, const std::string& output_dir,
                                 truth::OnIdentical on_identical) {
  return land_cassette_evidence(project, task_id, query, person_refs, output_dir, on_identical).landing.path;
}

portal::RunResult run_cassette(const vault::Project& project, const std::optional<playbook::Task>& task,
                                  const std::optional<fs::path>& task_path,
                                  const std::optional<core::Json>& query,
                                  const std::optional<std::vector<std::string>>& person_refs,
                                  const std::optional<std::string>& output_dir, const portal::RunContext& context) {
  project.ensure();
  std::optional<playbook::Task> chosen = task;
  if (task_path) chosen = load_task_file(*task_path);

  std::string task_id;
  core::Json q;
  std::vector<std::string> refs;
  std::string folder;
  if (chosen) {
    task_id = chosen->task_id;
    q = chosen->query;
    refs = chosen->person_refs;
    folder = output_dir ? *output_dir : chosen->output_dir;
  } else {
    q = query ? *query : default_query();
    refs = person_refs && !person_refs->empty() ? *person_refs : std::vector<std::string>{playbook::UNKNOWN_XREF};
    task_id = ad_hoc_task_id(q, refs);
    folder = output_dir.value_or(DEFAULT_OUTPUT_DIR);
  }
  assert_safe_output_path(folder);
  const Landed landed = land_cassette_evidence(project, task_id, q, refs, folder, context.on_identical);
  portal::RunResult result = portal::run_result(portal::Portal::ancestry, "cassette", landed.landing);
  result.task_id = task_id;
  portal::record_run(project, result, landed.packet, context);
  return result;
}

portal::RunResult run(const vault::Project& project, const std::string& mode,
                         const std::optional<fs::path>& task_path, const std::optional<core::Json>& query,
                         const std::optional<std::vector<std::string>>& person_refs,
                         const std::optional<std::string>& output_dir, const portal::RunContext& context) {
  if (std::find(ALLOWED_MODES.begin(), ALLOWED_MODES.end(), mode) == ALLOWED_MODES.end()) {
    throw core::InvalidValue("unsupported mode '" + mode + "'; allowed: ['cassette']");
  }
  return run_cassette(project, std::nullopt, task_path, query, person_refs, output_dir, context);
}

}  // namespace vesk::portal_ancestry
