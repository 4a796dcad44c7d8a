#include "playbook/playbook.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <system_error>

namespace vesk::playbook {

namespace {

std::string query_text(const core::Json& query, const char* key) {
  auto it = query.find(key);
  return it != query.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Return the birth year of a query as four digits, when it is an integer or a text of digits only.
std::optional<std::string> query_year(const core::Json& query) {
  auto it = query.find("birth_year");
  if (it == query.end()) return std::nullopt;
  std::string digits;
  if (it->is_number_integer()) {
    long long value = it->get<long long>();
    if (value < 0) return std::to_string(value);
    digits = std::to_string(value);
  } else if (it->is_string()) {
    digits = it->get<std::string>();
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  } else {
    return std::nullopt;
  }
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::string source_kind(const std::string& portal) {
  if (portal == "fs") return "ark";
  if (portal == "antenati") return "iiif";
  if (portal == "htr") return "paper";
  return "url";
}

// A cassette run rehearses a task without doing it: the task stays open and its file says it was rehearsed.
void note_rehearsed(const vault::Project& project, const Task& task, const fs::path& packet) {
  fs::path file = project.folder() / TASKS_DIR / (task.task_id + ".json");
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  core::Json body = core::read_json_file(file);
  if (!body.is_object()) return;
  core::Json rehearsed = core::Json::object();
  rehearsed["on"] = core::local_date_today();
  rehearsed["packet"] = packet.filename().string();
  rehearsed["synthetic"] = true;
  body["rehearsed"] = std::move(rehearsed);
  if (!body.contains("state")) body["state"] = "open";
  core::write_json_file(file, body);
}

}  // namespace

core::Json cassette_packet(const Task& task, const std::string& packet_id, const std::string& retrieved) {
  const core::Json empty = core::Json::object();
  const core::Json& query = task.query.is_object() ? task.query : empty;

  std::string place = query_text(query, "place");
  if (place.empty()) place = query_text(query, "place_hint");
  core::Json open_urls = core::Json::array();
  if (auto it = query.find("open_urls"); it != query.end() && it->is_array()) open_urls = *it;
  std::optional<std::string> year = query_year(query);

  std::string fact = task.portal == "ancestry" ? "RESI" : task.portal == "htr" ? "EVEN" : "BIRT";
  std::string date = year ? *year : task.portal == "fs" ? "1920-03-12" : "";
  std::string note = "cassette stub for " + task.task_id;
  if (!place.empty() || year) {
    note = "cassette practice — open browser URLs in query.open_urls; verify act for " +
           (place.empty() ? std::string("?") : place) + " " + year.value_or("") + " before Approve";
  }

  core::Json claim = core::Json::object();
  claim["fact"] = fact;
  claim["date"] = date;
  claim["place"] = place;
  claim["note"] = note;

  core::Json source = core::Json::object();
  source["kind"] = source_kind(task.portal);
  source["ref"] = "cassette://" + task.portal + "/" + task.task_id;
  source["retrieved"] = retrieved;
  source["local_path"] = "";

  core::Json doctrine = core::Json::object();
  doctrine["antenati_local_only"] = task.portal == "antenati";
  doctrine["no_ancestry_train"] = task.portal == "ancestry";
  doctrine["no_llm_nas"] = task.portal == "htr";
  doctrine["find_layer"] = !open_urls.empty();

  core::Json packet = core::Json::object();
  packet["packet_id"] = packet_id;
  packet["portal"] = task.portal;
  // A task without people is about an unknown person, as every task reader assumes.
  packet["person_refs"] = task.person_refs.empty() ? std::vector<std::string>{UNKNOWN_XREF} : task.person_refs;
  packet["claim"] = std::move(claim);
  packet["status"] = "CANDIDATE";
  packet["source"] = std::move(source);
  packet["added_by"] = "agent";
  packet["merge"] = truth::HUMAN_GATE_REQUIRED;
  packet["task_id"] = task.task_id;
  packet["budget"] = task.budget.to_json();
  packet["cassette"] = true;
  // Rehearsal data: never evidence of anything, and never the end of the task it rehearses.
  packet["synthetic"] = true;
  packet["open_urls"] = std::move(open_urls);
  packet["doctrine"] = std::move(doctrine);
  return packet;
}

fs::path write_cassette_packet(const vault::Project& project, const Task& task, truth::OnIdentical on_identical,
                               bool* landed) {
  project.ensure();
  // Packets are never overwritten: draw again in the unlikely case an id is taken.
  std::string packet_id = new_cassette_packet_id();
  std::error_code ec;
  while (fs::exists(truth::evidence_path(project, packet_id), ec)) {
    packet_id = new_cassette_packet_id();
  }
  core::Json packet = cassette_packet(task, packet_id, core::local_date_today());
  if (on_identical == truth::OnIdentical::point_to_it) {
    if (auto stored = truth::find_identical_packet(project, packet)) {
      if (landed) *landed = false;
      return stored->path;
    }
  }
  if (landed) *landed = true;
  return truth::accept_evidence_packet(project, packet);
}

std::vector<CassetteResult> run_cassettes(const vault::Project& project, const std::optional<std::vector<Task>>& tasks,
                                          truth::OnIdentical on_identical) {
  std::vector<Task> planned;
  if (tasks) {
    planned = *tasks;
  } else {
    planned = plan_tasks(project);
    write_task_files(project, planned);
  }
  std::vector<CassetteResult> results;
  for (const auto& task : planned) {
    bool landed = true;
    fs::path path = write_cassette_packet(project, task, on_identical, &landed);
    note_rehearsed(project, task, path);
    results.push_back({task.task_id, task.portal, path.string(), landed});
  }
  return results;
}

}  // namespace vesk::playbook
