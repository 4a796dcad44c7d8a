#include "playbook/playbook.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "playbook/detail.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

namespace vesk::playbook {

namespace {

bool allowed(const std::vector<std::string>& portals, std::string_view portal) {
  return std::find(portals.begin(), portals.end(), portal) != portals.end();
}

// Return the year when the text is digits only (and short enough to be one).
std::optional<int> year_value(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoi(text);
}

std::string last_word(std::string_view text) {
  size_t end = text.find_last_not_of(" \t");
  if (end == std::string_view::npos) return {};
  size_t start = text.find_last_of(" \t", end);
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(text.substr(start, end - start + 1));
}

core::Json optional_json(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

core::Json optional_json(std::optional<int> value) { return value ? core::Json(*value) : core::Json(nullptr); }

core::Json urls_json(const std::vector<extract::OpenUrl>& urls, const std::function<bool(const std::string&)>& keep) {
  core::Json out = core::Json::array();
  for (const auto& url : urls) {
    if (keep(url.ladder)) out.push_back(url.to_json());
  }
  return out;
}

std::vector<PlanPerson> people_of_project(const std::string& project_id, const VaultRoot& vault_root) {
  std::vector<PlanPerson> people;
  fs::path ged = truth::truth_ged_path(project_id, vault_root);
  std::error_code ec;
  if (fs::exists(ged, ec)) people = scrape_individuals(extract::decode_utf8_lossy(core::read_file(ged)));
  if (people.empty()) {
    try {
      people = people_from_hints_for_playbook(hints_from_project(project_id, vault_root));
    } catch (const std::exception&) {
      // Unreadable intake only means fewer hints: plan for the placeholder instead.
      people.clear();
    }
  }
  if (people.empty()) people.push_back({UNKNOWN_XREF, "Unknown"});
  return people;
}

}  // namespace

std::vector<Task> plan_tasks(const std::string& project_id, const VaultRoot& vault_root,
                             const std::optional<std::vector<std::string>>& portals) {
  vault::ensure_project(project_id, vault_root);
  const std::vector<std::string> ports = allowed_portals(portals);
  std::vector<PlanPerson> people = people_of_project(project_id, vault_root);
  if (people.size() > MAX_PLAN_PEOPLE) people.resize(MAX_PLAN_PEOPLE);

  std::optional<extract::ComuneList> comuni;
  std::vector<Task> tasks;
  for (const auto& person : people) {
    const std::string& place = person.place;
    std::optional<std::string> suggestion;
    if (!place.empty()) {
      if (!comuni) comuni = comuni_for_planning();
      suggestion = extract::comune_soft_suggestion(place, &*comuni);
    }
    const std::string name = person.name.empty() ? "Unknown" : person.name;
    const std::optional<int> year = year_value(person.birth_year);

    std::vector<extract::OpenUrl> urls;
    try {
      extract::PersonHint hint;
      hint.name = name;
      hint.surname = person.surname.empty() ? last_word(name) : person.surname;
      hint.given = person.given;
      hint.place = place;
      hint.comune_suggestion = suggestion;
      hint.birth_year = year;
      if (!person.birth_date.empty()) hint.birth_date = person.birth_date;
      urls = extract::open_urls_for_hint(hint);
    } catch (const std::exception&) {
      urls.clear();  // links are a convenience; planning goes on without them
    }

    auto make_task = [&](const std::string& portal, core::Json query) {
      Task task;
      task.task_id = new_task_id(portal);
      task.portal = portal;
      task.query = std::move(query);
      task.person_refs = {person.xref};
      tasks.push_back(std::move(task));
    };

    if (allowed(ports, "fs")) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["place_hint"] = place;
      q["comune_suggestion"] = optional_json(suggestion);
      q["birth_year"] = optional_json(year);
      q["ladder"] = "civil_index";
      q["open_urls"] = urls_json(urls, [](const std::string&) { return true; });
      make_task("fs", std::move(q));
    }
    if (allowed(ports, "antenati") && (!place.empty() || year)) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["place"] = place;
      q["comune_suggestion"] = optional_json(suggestion);
      q["birth_year"] = optional_json(year);
      q["ladder"] = "stato_civile";
      q["iiif_local_only"] = true;
      core::Json civil = urls_json(urls, [](const std::string& ladder) { return ladder == "stato_civile"; });
      if (civil.empty() && !urls.empty()) civil.push_back(urls.front().to_json());
      q["open_urls"] = std::move(civil);
      make_task("antenati", std::move(q));
    }
    if (allowed(ports, "ancestry")) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["place_hint"] = place;
      q["birth_year"] = optional_json(year);
      q["ladder"] = "us_census_staging";
      q["no_train"] = true;
      q["open_urls"] = urls_json(urls, [](const std::string& ladder) { return ladder.rfind("us", 0) == 0; });
      make_task("ancestry", std::move(q));
    }
    if (allowed(ports, "htr")) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["ladder"] = "act_image_htr";
      q["no_llm_nas"] = true;
      make_task("htr", std::move(q));
    }
  }
  return tasks;
}

std::vector<fs::path> write_task_files(const std::string& project_id, const std::vector<Task>& tasks,
                                       const VaultRoot& vault_root) {
  fs::path tasks_dir = vault::ensure_project(project_id, vault_root) / TASKS_DIR;
  detail::make_folder(tasks_dir);
  std::vector<fs::path> paths;
  core::Json ids = core::Json::array();
  for (const auto& task : tasks) {
    if (!truth::is_single_segment(task.task_id)) throw core::InvalidValue("invalid task id: " + task.task_id);
    fs::path path = tasks_dir / (task.task_id + ".json");
    core::write_json_file(path, task.to_json());
    paths.push_back(path);
    ids.push_back(task.task_id);
  }
  core::Json manifest = core::Json::object();
  manifest["project_id"] = project_id;
  manifest["planned"] = core::local_date_today();
  manifest["task_ids"] = std::move(ids);
  core::write_json_file(tasks_dir / PLAN_MANIFEST, manifest);
  return paths;
}

}  // namespace vesk::playbook
