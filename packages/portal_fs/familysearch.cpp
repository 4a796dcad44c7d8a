#include "portal_fs/portal_fs.hpp"

#include "core/data.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <system_error>

namespace vesk::portal_fs {

namespace {

std::string mode_list() {
  std::string out;
  for (const auto& m : ALLOWED_MODES) out += (out.empty() ? "'" : ", '") + m + "'";
  return "[" + out + "]";
}

void check_mode(const std::string& mode) {
  if (std::find(ALLOWED_MODES.begin(), ALLOWED_MODES.end(), mode) == ALLOWED_MODES.end()) {
    throw core::InvalidValue("unsupported mode '" + mode + "'; allowed: " + mode_list());
  }
}

void check_fs_portal(const std::string& portal) {
  if (portal != "fs") throw core::InvalidValue("task portal must be fs, got '" + portal + "'");
}

// The hit member copied into the packet's detail object; null where the hit lacks it.
core::Json hit_member(const core::Json& hit, const char* key) {
  if (!hit.is_object()) return nullptr;
  auto it = hit.find(key);
  return it == hit.end() ? core::Json(nullptr) : *it;
}

std::string random_hex(size_t n) { return new_packet_id("").substr(0, n); }

bool live_flag_on() {
  auto value = core::get_env(ENV_LIVE);
  if (!value) return false;
  std::string_view v = core::trim(*value);
  return v == "1" || v == "yes" || v == "true";
}

// A packet id not yet taken in the inbox, so an accepted packet never replaces another.
std::string fresh_packet_id(const fs::path& project) {
  std::string id = new_packet_id(PACKET_PREFIX);
  std::error_code ec;
  while (fs::exists(project / truth::EVIDENCE_DIR / (id + ".json"), ec)) id = new_packet_id(PACKET_PREFIX);
  return id;
}

RunResult run_checked_task(const playbook::Task& task, const vault::Project& project, const std::string& mode,
                           FamilySearchClient* client, truth::OnIdentical on_identical) {
  project.ensure();
  BudgetTracker tracker = BudgetTracker::from_task_budget(task.budget);
  tracker.check();
  if (mode == "live") return run_live(project, task, client, on_identical);
  tracker.charge_request();
  RunResult result = run_cassette(project, task.task_id, task.query, task.person_refs, task.output_dir, on_identical);
  result.budget = tracker.spent();
  return result;
}

}  // namespace

std::string compat_review_url() {
  std::string host = DEFAULT_COMPAT_REVIEW_HOST;
  if (auto value = core::get_env_nonempty(ENV_COMPAT_REVIEW_HOST)) {
    std::string_view trimmed = core::trim(*value);
    if (!trimmed.empty()) host = std::string(trimmed);
  }
  return "https://" + host + COMPAT_REVIEW_PATH;
}

core::Json FSRecordHit::to_json() const {
  core::Json j = core::Json::object();
  j["person_id"] = person_id;
  j["name"] = name;
  j["place"] = place;
  j["birth_year"] = birth_year ? core::Json(*birth_year) : core::Json(nullptr);
  j["ark"] = ark;
  j["collection"] = collection;
  j["record_type"] = record_type;
  return j;
}

FSRecordHit LiveStubFamilySearchClient::search_person(const core::Json& query) {
  const bool blocked = live_flag_on();
  core::Json hits = load_synthetic_hits();
  const core::Json& hit = select_hit(hits, query);
  auto text_or = [&](const char* key, std::string fallback) {
    std::string value = json_text(hit, key);
    return value.empty() ? fallback : value;
  };
  FSRecordHit out;
  out.person_id = text_or("person_id", "fs_" + random_hex(8));
  out.name = json_text(hit, "name");
  out.place = json_text(hit, "place");
  core::Json year = hit_member(hit, "birth_year");
  if (year.is_number_integer() && year.get<long long>() != 0) out.birth_year = year.get<long long>();
  out.ark = text_or("ark", "cassette://fs/" + random_hex(10));
  out.collection = text_or("collection", "FamilySearch synthetic");
  out.record_type = text_or("record_type", "birth");
  out.mode = blocked ? "live_blocked" : "live_stub";
  return out;
}

std::unique_ptr<FamilySearchClient> get_client() { return std::make_unique<LiveStubFamilySearchClient>(); }

core::Json load_synthetic_hits(const std::optional<fs::path>& path) {
  core::Json data = core::read_json_file(path ? *path : core::data_path(HITS_FIXTURE));
  if (!data.is_object() || !data.contains("hits") || !data["hits"].is_array() || data["hits"].empty()) {
    throw core::InvalidValue("synthetic FS hits missing or empty");
  }
  return data["hits"];
}

core::Json build_evidence_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs, const core::Json& hit,
                                 const std::optional<std::string>& packet_id, const std::string& mode) {
  core::Json year = hit_member(hit, "birth_year");
  std::string place = json_text(hit, "place");
  if (place.empty()) place = json_text(query, "place_hint");
  if (place.empty()) place = json_text(query, "place");
  std::string collection = json_text(hit, "collection");
  std::string ark = json_text(hit, "ark");

  core::Json claim = core::Json::object();
  claim["fact"] = "BIRT";
  claim["date"] = core::is_truthy(year) ? core::json_as_text(year) : std::string();
  claim["place"] = place;
  claim["note"] = "FamilySearch " + mode + " for " + task_id + "; synthetic " +
                  (collection.empty() ? std::string("record") : collection);

  core::Json source = core::Json::object();
  source["kind"] = "ark";
  source["ref"] = ark.empty() ? "cassette://fs/" + task_id : ark;
  source["retrieved"] = core::local_date_today();
  source["local_path"] = "";

  core::Json familysearch = core::Json::object();
  familysearch["person_id"] = hit_member(hit, "person_id");
  familysearch["collection"] = hit_member(hit, "collection");
  familysearch["record_type"] = hit_member(hit, "record_type");
  familysearch["synthetic"] = true;

  core::Json doctrine = core::Json::object();
  doctrine["human_gate_only"] = true;
  doctrine["fs_compat_review_required_for_prod_api"] = true;

  core::Json packet = core::Json::object();
  packet["packet_id"] = packet_id ? *packet_id : new_packet_id(PACKET_PREFIX);
  packet["portal"] = "fs";
  packet["person_refs"] = person_refs.empty() ? std::vector<std::string>{playbook::UNKNOWN_XREF} : person_refs;
  packet["claim"] = std::move(claim);
  packet["status"] = "CANDIDATE";
  packet["source"] = std::move(source);
  packet["added_by"] = "agent";
  packet["merge"] = truth::HUMAN_GATE_REQUIRED;
  packet["task_id"] = task_id;
  packet["mode"] = mode;
  packet["cassette"] = mode == "cassette";
  if (mode == "cassette") packet["synthetic"] = true;  // rehearsal data: never evidence of anything
  packet["familysearch"] = std::move(familysearch);
  packet["doctrine"] = std::move(doctrine);
  return truth::validate_evidence_packet(packet);
}

RunResult run_cassette(const vault::Project& project, const std::string& task_id, const core::Json& query,
                       const std::vector<std::string>& person_refs, const std::string& output_dir,
                       truth::OnIdentical on_identical) {
  const fs::path& folder = project.ensure();
  core::Json hits = load_synthetic_hits();
  core::Json packet = build_evidence_packet(task_id, query, person_refs, select_hit(hits, query),
                                            fresh_packet_id(folder), "cassette");
  const Landing landing = land_packet(project, packet, on_identical);

  RunResult result = run_result(Portal::fs, "cassette", landing);
  result.task_id = task_id;
  result.ark = json_text(packet["source"], "ref");
  // Echoed only: the packet always lands in the evidence inbox.
  result.output_dir = output_dir;
  return result;
}

RunResult run_live(const vault::Project& project, const playbook::Task& task, FamilySearchClient* client,
                   truth::OnIdentical on_identical) {
  const fs::path& folder = project.ensure();
  BudgetTracker tracker = BudgetTracker::from_task_budget(task.budget);
  tracker.charge_request();
  std::unique_ptr<FamilySearchClient> own;
  if (!client) {
    own = get_client();
    client = own.get();
  }
  FSRecordHit hit = client->search_person(task.query);
  const std::string review_url = compat_review_url();
  core::Json packet = build_evidence_packet(task.task_id, task.query, task.person_refs, hit.to_json(),
                                            fresh_packet_id(folder), hit.mode);
  packet["budget_spent"] = tracker.snapshot();
  packet["familysearch"]["compat_review_url"] = review_url;
  const Landing landing = land_packet(project, packet, on_identical);

  RunResult result = run_result(Portal::fs, "live", landing);
  result.client_mode = hit.mode;
  result.task_id = task.task_id;
  result.ark = hit.ark;
  result.budget = tracker.spent();
  result.compat_review_url = review_url;
  return result;
}

playbook::Task TaskSource::resolve() const {
  if (const auto* task = std::get_if<playbook::Task>(&task_)) {
    check_fs_portal(task->portal);
    return *task;
  }
  core::Json object;
  if (const auto* path = std::get_if<fs::path>(&task_)) {
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) throw core::NotFound("task file not found: " + path->string());
    object = core::read_json_file(*path);
  } else {
    object = std::get<core::Json>(task_);
  }
  if (!object.is_object()) throw core::InvalidValue("task must be a dict, Task, or path to task.json");
  auto portal = object.find("portal");
  check_fs_portal(portal == object.end() || portal->is_null() ? std::string() : core::json_as_text(*portal));
  return task_from_json(object, DEFAULT_OUTPUT_DIR);
}

RunResult run_task(const TaskSource& task, const vault::Project& project, const std::string& mode,
                   FamilySearchClient* client, truth::OnIdentical on_identical) {
  check_mode(mode);
  return run_checked_task(task.resolve(), project, mode, client, on_identical);
}

}  // namespace vesk::portal_fs
