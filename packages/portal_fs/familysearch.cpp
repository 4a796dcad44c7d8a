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

using portal::hit_member;
using portal::json_text;

std::string random_hex(size_t n) { return portal::new_packet_id("").substr(0, n); }

bool live_flag_on() {
  auto value = core::get_env(ENV_LIVE);
  if (!value) return false;
  std::string_view v = core::trim(*value);
  return v == "1" || v == "yes" || v == "true";
}

// A packet id not yet taken in the inbox, so an accepted packet never replaces another.
std::string fresh_packet_id(const fs::path& project) {
  return portal::fresh_packet_id(project / truth::EVIDENCE_DIR, portal::packet_prefix(portal::Portal::fs));
}

RunResult run_checked_task(const playbook::Task& task, const vault::Project& project, const std::string& mode,
                           FamilySearchClient* client, const RunContext& context) {
  project.ensure();
  BudgetTracker tracker = BudgetTracker::from_task_budget(task.budget);
  tracker.check();
  if (mode == "live") return run_live(project, task, client, context);
  tracker.charge_request();
  RunResult result = run_cassette(project, task.task_id, task.query, task.person_refs, task.output_dir, context);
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
  const core::Json& hit = portal::select_hit(hits, query);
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
  return portal::load_synthetic_hits(path ? *path : core::data_path(HITS_FIXTURE), "FS");
}

core::Json build_evidence_packet(const std::string& task_id, const core::Json& query,
                                 const std::vector<std::string>& person_refs, const core::Json& hit,
                                 const std::optional<std::string>& packet_id, const std::string& mode) {
  core::Json year = hit_member(hit, "birth_year");
  std::string collection = json_text(hit, "collection");
  std::string ark = json_text(hit, "ark");

  portal::Candidate c;
  c.portal = portal::Portal::fs;
  c.mode = mode;
  c.packet_id = packet_id;
  c.person_refs = person_refs;
  c.fact = "BIRT";
  c.date = core::is_truthy(year) ? core::json_as_text(year) : std::string();
  c.place = json_text(hit, "place");
  if (c.place.empty()) c.place = json_text(query, "place_hint");
  if (c.place.empty()) c.place = json_text(query, "place");
  c.note = "FamilySearch " + mode + " for " + task_id + "; synthetic " +
           (collection.empty() ? std::string("record") : collection);
  c.source_kind = "ark";
  c.source_ref = ark.empty() ? "cassette://fs/" + task_id : ark;

  core::Json familysearch = core::Json::object();
  familysearch["person_id"] = hit_member(hit, "person_id");
  familysearch["collection"] = hit_member(hit, "collection");
  familysearch["record_type"] = hit_member(hit, "record_type");
  familysearch["synthetic"] = true;

  core::Json doctrine = core::Json::object();
  doctrine["human_gate_only"] = true;
  doctrine["fs_compat_review_required_for_prod_api"] = true;

  c.members["task_id"] = task_id;
  c.members["mode"] = mode;
  c.members["cassette"] = mode == "cassette";
  c.members["familysearch"] = std::move(familysearch);
  c.members["doctrine"] = std::move(doctrine);
  return portal::candidate_packet(c);
}

RunResult run_cassette(const vault::Project& project, const std::string& task_id, const core::Json& query,
                       const std::vector<std::string>& person_refs, const std::string& output_dir,
                       const RunContext& context) {
  const fs::path& folder = project.ensure();
  core::Json hits = load_synthetic_hits();
  core::Json packet = build_evidence_packet(task_id, query, person_refs, portal::select_hit(hits, query),
                                            fresh_packet_id(folder), "cassette");
  const portal::Landing landing = portal::land_packet(project, packet, context.on_identical);

  RunResult result = portal::run_result(portal::Portal::fs, "cassette", landing);
  result.task_id = task_id;
  result.ark = json_text(packet["source"], "ref");
  // Echoed only: the packet always lands in the evidence inbox.
  result.output_dir = output_dir;
  portal::record_run(project, result, packet, context);
  return result;
}

RunResult run_live(const vault::Project& project, const playbook::Task& task, FamilySearchClient* client,
                   const RunContext& context) {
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
  const portal::Landing landing = portal::land_packet(project, packet, context.on_identical);

  RunResult result = portal::run_result(portal::Portal::fs, "live", landing);
  result.client_mode = hit.mode;
  result.task_id = task.task_id;
  result.ark = hit.ark;
  result.budget = tracker.spent();
  result.compat_review_url = review_url;
  portal::record_run(project, result, packet, context);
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
  return portal::task_from_json(object, DEFAULT_OUTPUT_DIR);
}

RunResult run_task(const TaskSource& task, const vault::Project& project, const std::string& mode,
                   FamilySearchClient* client, const RunContext& context) {
  check_mode(mode);
  return run_checked_task(task.resolve(), project, mode, client, context);
}

}  // namespace vesk::portal_fs
