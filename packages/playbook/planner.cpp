#include "playbook/playbook.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "playbook/detail.hpp"
#include "playbook/places.hpp"
#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <functional>
#include <set>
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

PlanPerson plan_person(const truth::LinePerson& p) {
  PlanPerson person;
  person.xref = p.xref;
  person.name = p.name.empty() ? "Unknown" : p.name;
  person.given = p.given;
  person.surname = p.surname;
  if (p.birth) {
    person.place = p.birth->place;
    if (auto year = p.birth->date.year(); year && *year >= 1000) person.birth_year = std::to_string(*year);
  }
  return person;
}

std::vector<PlanPerson> people_of_project(const vault::Project& project, const ComuneIndex& index) {
  std::vector<PlanPerson> people;
  fs::path ged = truth::truth_ged_path(project);
  std::error_code ec;
  if (fs::exists(ged, ec)) {
    people = scrape_individuals(extract::decode_utf8_lossy(core::read_file(ged)));
    // The applicant's line comes first, the Italian-born ancestor leading; everyone else keeps file order.
    if (auto line = line_of_project(project, index); line && line->applicant_found) {
      std::vector<PlanPerson> ordered;
      for (auto it = line->people.rbegin(); it != line->people.rend(); ++it) ordered.push_back(plan_person(*it));
      for (auto& person : people) {
        bool in_line = std::any_of(ordered.begin(), ordered.end(), [&](const auto& p) { return p.xref == person.xref; });
        if (!in_line) ordered.push_back(std::move(person));
      }
      people = std::move(ordered);
    }
  }
  if (people.empty()) {
    try {
      people = people_from_hints_for_playbook(hints_from_project(project));
    } catch (const std::exception&) {
      // Unreadable intake only means fewer hints: plan for the placeholder instead.
      people.clear();
    }
  }
  if (people.empty()) people.push_back({UNKNOWN_XREF, "Unknown"});
  return people;
}

}  // namespace

std::vector<Task> plan_tasks(const vault::Project& project, const std::optional<std::vector<std::string>>& portals) {
  project.ensure();
  const std::vector<std::string> ports = allowed_portals(portals);
  const extract::ComuneList comuni = comuni_for_planning();
  const ComuneIndex index = place_index();
  std::vector<PlanPerson> people = people_of_project(project, index);
  if (people.size() > MAX_PLAN_PEOPLE) people.resize(MAX_PLAN_PEOPLE);

  std::vector<Task> tasks;
  for (const auto& person : people) {
    const std::string& place = person.place;
    std::optional<std::string> suggestion;
    PlaceVerdict verdict;
    if (!place.empty()) {
      verdict = index.judge(place);
      suggestion = verdict.comune ? verdict.comune->nome : extract::comune_soft_suggestion(place, &comuni);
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

    // The id says what the task is, so planning again finds the same task.
    const std::string who = person.xref.rfind("@HINT", 0) == 0 ? truth::fold_place_text(name) : person.xref;
    const std::string where = verdict.comune ? verdict.comune->cc : truth::fold_place_text(place);
    auto make_task = [&](const std::string& portal, core::Json query) {
      Task task;
      task.task_id = stable_task_id(portal, {who, core::json_as_text(query["ladder"]), where, person.birth_year});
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
    // Italian archives only for a place in Italy; without a place a year still gives a register search, and
    // without the comuni list nothing tells an Italian place from another.
    const bool italian_place = place.empty() ? year.has_value() : index.empty() || verdict.italian;
    if (allowed(ports, "antenati") && italian_place) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["place"] = place;
      q["comune_suggestion"] = optional_json(suggestion);
      q["birth_year"] = optional_json(year);
      q["ladder"] = "stato_civile";
      q["iiif_local_only"] = true;
      q["comune"] = verdict.comune ? core::Json(verdict.comune->nome) : core::Json(nullptr);
      q["province"] = verdict.comune ? core::Json(verdict.comune->prov) : core::Json(nullptr);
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

std::vector<fs::path> write_task_files(const vault::Project& project, const std::vector<Task>& tasks) {
  fs::path tasks_dir = project.ensure() / TASKS_DIR;
  detail::make_folder(tasks_dir);
  std::vector<fs::path> paths;
  std::set<std::string> planned;
  core::Json ids = core::Json::array();
  for (const auto& task : tasks) {
    if (!truth::is_single_segment(task.task_id)) throw core::InvalidValue("invalid task id: " + task.task_id);
    fs::path path = tasks_dir / (task.task_id + ".json");
    core::Json body = task.to_json();
    std::error_code ec;
    if (fs::exists(path, ec)) {
      // What a portal run recorded in the task (its state) stays; the planned fields are refreshed.
      try {
        core::Json old = core::read_json_file(path);
        if (old.is_object()) {
          for (auto it = old.begin(); it != old.end(); ++it)
            if (!body.contains(it.key())) body[it.key()] = it.value();
          if (old == body) {
            paths.push_back(path);
            planned.insert(path.filename().string());
            ids.push_back(task.task_id);
            continue;
          }
        }
      } catch (const std::exception&) {
        // An unreadable task file is replaced by the planned task.
      }
    }
    core::write_json_file(path, body);
    paths.push_back(path);
    planned.insert(path.filename().string());
    ids.push_back(task.task_id);
  }
  core::Json manifest = core::Json::object();
  manifest["project_id"] = project.id();
  manifest["planned"] = core::local_date_today();
  manifest["task_ids"] = std::move(ids);
  core::write_json_file(tasks_dir / PLAN_MANIFEST, manifest);
  // Tasks no longer planned go, once the new plan is on disk.
  for (const auto& name : core::list_dir_sorted(tasks_dir)) {
    if (name.rfind("task_", 0) != 0 || name.size() < 6 || name.substr(name.size() - 5) != ".json") continue;
    if (planned.count(name)) continue;
    std::error_code ec;
    if (!fs::remove(tasks_dir / name, ec) && ec) {
      throw core::SystemError("cannot remove " + (tasks_dir / name).string() + ": " + ec.message());
    }
  }
  return paths;
}

}  // namespace vesk::playbook
