#include "portal_ancestry/portal_ancestry.hpp"

#include "core/data.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "portal_fs/portal_fs.hpp"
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

// The hit member copied into the packet's detail object; null where the hit lacks it.
core::Json hit_member(const core::Json& hit, const char* key) {
  if (!hit.is_object()) return nullptr;
  auto it = hit.find(key);
  return it == hit.end() ? core::Json(nullptr) : *it;
}

// Read a task file as an ancestry task; a file without portal is taken as one.
playbook::Task load_task_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("task file not found: " + path.string());
  core::Json data = core::read_json_file(path);
  if (!data.is_object()) throw core::InvalidValue("task must be a JSON object: " + path.string());
  playbook::Task task = portal_fs::task_from_json(data, DEFAULT_OUTPUT_DIR);
  if (task.portal.empty() && (!data.contains("portal") || data["portal"].is_null())) task.portal = "ancestry";
  if (task.portal != "ancestry") throw core::InvalidValue("task portal must be ancestry, got '" + task.portal + "'");
  return task;
}

}  // namespace

core::Json load_synthetic_hits(const std::optional<fs::path>& path) {
  core::Json data = core::read_json_file(path ? *path : core::data_path(HITS_FIXTURE));
  if (!data.is_object() || !data.contains("hits") || !data["hits"].is_array() || data["hits"].empty()) {
    throw core::InvalidValue("synthetic cassette hits missing or empty");
  }
  return data["hits"];
}

core::Json build_cassette_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs,
                                 const std::optional<std::string>& packet_id, const std::optional<core::Json>& hit) {
  core::Json chosen;
  if (hit) {
    chosen = *hit;
  } else {
    core::Json hits = load_synthetic_hits();
    chosen = portal_fs::select_hit(hits, query);
  }
  core::Json year = hit_member(chosen, "year");
  std::string place = portal_fs::json_text(chosen, "place");
  if (place.empty()) place = portal_fs::json_text(query, "place_hint");
  if (place.empty()) place = portal_fs::json_text(query, "place");
  std::string collection = portal_fs::json_text(chosen, "collection");
  std::string url = portal_fs::json_text(chosen, "url");

  core::Json claim = core::Json::object();
  claim["fact"] = "RESI";
  claim["date"] = core::is_truthy(year) ? core::json_as_text(year) : std::string();
  claim["place"] = place;
  claim["note"] = "cassette ancestry assist for " + task_id + "; synthetic " +
                  (collection.empty() ? std::string("record") : collection);

  core::Json source = core::Json::object();
  source["kind"] = "url";
  source["ref"] = url.empty() ? "cassette://ancestry/" + task_id : url;
  source["retrieved"] = core::local_date_today();
  source["local_path"] = "";

  core::Json doctrine = core::Json::object();
  doctrine["no_ancestry_train"] = true;
  doctrine["no_train_on_content"] = NO_TRAIN_ON_CONTENT;
  doctrine["research_assist_only"] = true;

  core::Json ancestry = core::Json::object();
  ancestry["record_id"] = hit_member(chosen, "record_id");
  ancestry["collection"] = hit_member(chosen, "collection");
  ancestry["synthetic"] = true;

  core::Json packet = core::Json::object();
  packet["packet_id"] = packet_id ? *packet_id : portal_fs::new_packet_id(PACKET_PREFIX);
  packet["portal"] = "ancestry";
  packet["person_refs"] = person_refs.empty() ? std::vector<std::string>{playbook::UNKNOWN_XREF} : person_refs;
  packet["claim"] = std::move(claim);
  packet["status"] = "CANDIDATE";
  packet["source"] = std::move(source);
  packet["added_by"] = "agent";
  packet["merge"] = truth::HUMAN_GATE_REQUIRED;
  packet["task_id"] = task_id;
  packet["cassette"] = true;
  packet["synthetic"] = true;  // rehearsal data: never evidence of anything
  packet["mode"] = "cassette";
  packet["doctrine"] = std::move(doctrine);
  packet["ancestry"] = std::move(ancestry);
  return truth::validate_evidence_packet(packet);
}

namespace {

portal_fs::Landing land_cassette_evidence(const vault::Project& project, const std::string& task_id,
                                          const core::Json& query, const std::vector<std::string>& person_refs,
                                          const std::string& output_dir, truth::OnIdentical on_identical) {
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

  std::string packet_id = portal_fs::new_packet_id(PACKET_PREFIX);
  std::error_code ec;
  while (fs::exists(resolved / (packet_id + ".json"), ec)) packet_id = portal_fs::new_packet_id(PACKET_PREFIX);
  core::Json packet = build_cassette_packet(task_id, query, person_refs, packet_id);
  if (packet["merge"] != truth::HUMAN_GATE_REQUIRED) {
    throw core::InvalidValue("ancestry packets must set merge=HUMAN_GATE_REQUIRED");
  }
  if (packet["portal"] != "ancestry") throw core::InvalidValue("ancestry packets must set portal=ancestry");
  // The folder the packet would land in is where a copy would stand.
  if (on_identical == truth::OnIdentical::point_to_it) {
    if (auto stored = truth::find_identical_packet_in(resolved, packet)) {
      return {stored->packet_id, stored->path, false};
    }
  }
  fs::create_directories(resolved);
  const fs::path path = resolved / (packet_id + ".json");
  core::write_json_file(path, packet);
  return {packet_id, path, true};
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
  return land_cassette_evidence(project, task_id, query, person_refs, output_dir, on_identical).path;
}

portal_fs::RunResult run_cassette(const vault::Project& project, const std::optional<playbook::Task>& task,
                                  const std::optional<fs::path>& task_path,
                                  const std::optional<core::Json>& query,
                                  const std::optional<std::vector<std::string>>& person_refs,
                                  const std::optional<std::string>& output_dir, truth::OnIdentical on_identical) {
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
  const portal_fs::Landing landing =
      land_cassette_evidence(project, task_id, q, refs, folder, on_identical);
  portal_fs::RunResult result = portal_fs::run_result(portal_fs::Portal::ancestry, "cassette", landing);
  result.task_id = task_id;
  return result;
}

portal_fs::RunResult run(const vault::Project& project, const std::string& mode,
                         const std::optional<fs::path>& task_path, const std::optional<core::Json>& query,
                         const std::optional<std::vector<std::string>>& person_refs,
                         const std::optional<std::string>& output_dir, truth::OnIdentical on_identical) {
  if (std::find(ALLOWED_MODES.begin(), ALLOWED_MODES.end(), mode) == ALLOWED_MODES.end()) {
    throw core::InvalidValue("unsupported mode '" + mode + "'; allowed: ['cassette']");
  }
  return run_cassette(project, std::nullopt, task_path, query, person_refs, output_dir, on_identical);
}

}  // namespace vesk::portal_ancestry
