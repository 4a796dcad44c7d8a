#include "playbook/playbook.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "playbook/detail.hpp"
#include "playbook/places.hpp"
#include "playbook/research.hpp"
#include "truth/people.hpp"
#include "core/text.hpp"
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

struct Planned {
  PlanPerson person;
  std::optional<ResearchSubject> research;  // from the tree: every event of the person with its place
};

PlanPerson plan_person(const ResearchSubject& s, const std::string& xref) {
  PlanPerson person;
  person.xref = xref;
  person.name = s.hint.name.empty() ? "Unknown" : s.hint.name;
  person.given = s.hint.given;
  person.surname = s.hint.surname;
  person.place = s.hint.place;
  if (s.hint.birth_year && *s.hint.birth_year >= 1000) person.birth_year = std::to_string(*s.hint.birth_year);
  return person;
}

// Without a death and born within a century (or at an unknown date), a person may be living.
bool may_be_living(const truth::LinePerson& p) {
  if (p.death) return false;
  if (!p.birth) return true;
  auto year = p.birth->date.latest_year();
  return !year || *year > static_cast<int>(truth::today_yyyymmdd() / 10000) - 100;
}

// A person of the tree outside the line, read as the line reads its people.
truth::LinePerson line_person_of(const truth::PersonDetail& detail) {
  truth::LinePerson p;
  p.xref = detail.summary.xref;
  p.name = detail.summary.name;
  extract::NameParts parts = extract::split_person_name(p.name);
  p.given = parts.given;
  p.surname = parts.surname;
  auto event = [](const truth::PersonFact& f, const char* kind) {
    truth::LineEvent e;
    e.kind = kind;
    e.tag = f.tag;
    e.date = truth::parse_gedcom_date(f.date);
    e.place = f.place;
    return e;
  };
  for (const auto& f : detail.facts) {
    if (f.tag == "NAME") {
      // The slashes mark the surname, particles and all.
      if (auto open = f.value.find('/'); open != std::string::npos) {
        auto close = f.value.find('/', open + 1);
        p.given = std::string(core::trim(f.value.substr(0, open)));
        p.surname = std::string(core::trim(f.value.substr(open + 1, close == std::string::npos ? close : close - open - 1)));
      }
    } else if (f.tag == "SEX") {
      p.sex = f.value;
    } else if ((f.tag == "BIRT" || f.tag == "CHR" || f.tag == "BAPM") && !p.birth) {
      p.birth = event(f, "birth");
    } else if ((f.tag == "DEAT" || f.tag == "BURI") && !p.death) {
      p.death = event(f, "death");
    } else if (f.tag == "NATU" && !p.naturalization) {
      p.naturalization = event(f, "naturalization");
    } else if ((f.tag == "EMIG" || f.tag == "IMMI") && !p.emigration) {
      p.emigration = event(f, "emigration");
    }
  }
  for (const auto& family : detail.families)
    for (const auto& f : family.facts)
      if (family.role == "spouse" && f.tag == "MARR" && !p.marriage) p.marriage = event(f, "marriage");
  return p;
}

std::vector<Planned> people_of_project(const vault::Project& project, const ComuneIndex& index,
                                       const extract::ComuneList& comuni, std::vector<std::string>& notes) {
  std::vector<Planned> people;
  fs::path ged = truth::truth_ged_path(project);
  std::error_code ec;
  if (fs::exists(ged, ec)) {
    std::vector<std::string> added = planned_additions(project);
    auto line = line_of_project(project, index);
    if (line && line->applicant_found) {
      // The case is the applicant's line, the Italian-born ancestor leading, then the people the operator named;
      // someone who may be living is planned only when named.
      for (auto it = line->people.rbegin(); it != line->people.rend(); ++it) {
        bool named = std::find(added.begin(), added.end(), it->xref) != added.end();
        if (may_be_living(*it) && !named) {
          notes.push_back("left out " + it->xref + " (" + it->name + "): may be living; name them with --add " +
                          it->xref);
          continue;
        }
        ResearchSubject s = research_subject(*it, index, comuni);
        people.push_back({plan_person(s, it->xref), std::move(s)});
      }
      // With no Italian-born ancestor found yet, the parents and grandparents are where to look for one.
      if (!line->italian_ancestor_found) {
        for (const auto& forebear : line->forebears) {
          if (!truth::tree_has_individual(ged, forebear.xref)) continue;  // a family naming a missing record
          truth::LinePerson p = line_person_of(truth::read_person(ged, forebear.xref));
          bool named = std::find(added.begin(), added.end(), p.xref) != added.end();
          if (may_be_living(p) && !named) {
            notes.push_back("left out " + p.xref + " (" + p.name + "): may be living; name them with --add " + p.xref);
            continue;
          }
          ResearchSubject s = research_subject(p, index, comuni);
          people.push_back({plan_person(s, p.xref), std::move(s)});
        }
      }
    } else {
      for (auto& person : scrape_individuals(extract::decode_utf8_lossy(core::read_file(ged)))) {
        people.push_back({std::move(person), std::nullopt});
      }
      if (people.size() > MAX_PLAN_PEOPLE) people.resize(MAX_PLAN_PEOPLE);
      if (!people.empty()) {
        notes.push_back("no applicant recorded: planning the first " + std::to_string(people.size()) +
                        " people of the tree (record one with `vesk citizenship applicant`)");
      }
    }
    for (const auto& xref : added) {
      if (std::any_of(people.begin(), people.end(), [&](const Planned& p) { return p.person.xref == xref; })) continue;
      ResearchSubject s = research_subject(line_person_of(truth::read_person(ged, xref)), index, comuni);
      people.push_back({plan_person(s, xref), std::move(s)});
    }
  }
  if (people.empty()) {
    try {
      for (auto& person : people_from_hints_for_playbook(hints_from_project(project))) {
        people.push_back({std::move(person), std::nullopt});
      }
    } catch (const core::Error&) {
      // Unreadable intake only means fewer hints: plan for the placeholder instead.
      people.clear();
    }
    if (people.size() > MAX_PLAN_PEOPLE) people.resize(MAX_PLAN_PEOPLE);
  }
  if (people.empty()) people.push_back({PlanPerson{UNKNOWN_XREF, "Unknown"}, std::nullopt});
  return people;
}

}  // namespace

std::vector<std::string> planned_additions(const vault::Project& project) {
  std::vector<std::string> out;
  fs::path file = project.folder() / PLAN_ADDITIONS_FILE;
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  core::Json data = core::read_json_file(file);
  if (!data.is_object() || !data.contains("added") || !data["added"].is_array()) {
    throw core::InvalidValue("malformed plan additions: " + file.string());
  }
  for (const auto& x : data["added"])
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

std::vector<std::string> add_planned_people(const vault::Project& project, const std::vector<std::string>& xrefs) {
  project.ensure();
  fs::path ged = truth::truth_ged_path(project);
  std::vector<std::string> added = planned_additions(project);
  std::vector<std::string> fresh;
  for (const auto& raw : xrefs) {
    std::string xref = truth::normalize_xref(raw);
    if (!truth::tree_has_individual(ged, xref)) throw core::NotFound("person not found: " + xref);
    if (std::find(added.begin(), added.end(), xref) != added.end()) continue;
    added.push_back(xref);
    fresh.push_back(xref);
  }
  if (fresh.empty()) return added;
  detail::make_folder(project.folder() / PLAYBOOK_DIR);
  core::Json data = core::Json::object();
  data["schema_version"] = 1;
  data["added"] = added;
  core::write_json_file(project.folder() / PLAN_ADDITIONS_FILE, data);
  for (const auto& xref : fresh) vault::append_audit_event(project, "playbook.person_added", xref);
  return added;
}

std::vector<Task> plan_tasks(const vault::Project& project, const std::optional<std::vector<std::string>>& portals,
                             std::vector<std::string>* notes) {
  project.ensure();
  const std::vector<std::string> ports = allowed_portals(portals);
  const extract::ComuneList comuni = comuni_for_planning();
  const ComuneIndex index = place_index(project);
  std::vector<std::string> said;
  std::vector<Planned> people = people_of_project(project, index, comuni, said);
  if (notes) *notes = std::move(said);

  std::vector<Task> tasks;
  for (const auto& planned : people) {
    const PlanPerson& person = planned.person;
    const std::string& place = person.place;
    const std::string name = person.name.empty() ? "Unknown" : person.name;
    const std::optional<int> year = year_value(person.birth_year);

    ResearchSubject subject;
    if (planned.research) {
      subject = *planned.research;
    } else {
      extract::PersonHint hint;
      hint.name = name;
      hint.surname = person.surname.empty() ? extract::split_person_name(name).surname : person.surname;
      if (hint.surname.empty()) hint.surname = last_word(name);
      hint.given = person.given;
      hint.place = place;
      hint.birth_year = year;
      if (!person.birth_date.empty()) hint.birth_date = person.birth_date;
      subject = research_subject(hint, index, comuni);
    }
    PlaceVerdict verdict;
    for (const auto& e : subject.events)
      if (e.kind == "birth") verdict = e.verdict;
    const std::optional<std::string> suggestion =
        place.empty() ? std::nullopt : subject.hint.comune_suggestion;

    std::vector<extract::OpenUrl> urls;
    ResearchPlan research;
    try {
      research = research_plan(subject, comuni);
      urls = research.urls;
    } catch (const core::Error&) {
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
    // Italian archives only for a place in Italy whose civil birth registers are public; without a place a year
    // still gives a register search, and without the comuni list only a named country rules a place out.
    const bool italian_place = place.empty() ? year.has_value()
                                             : !verdict.abroad() && (index.empty() || verdict.italian);
    if (allowed(ports, "antenati") && italian_place && (place.empty() || research.italian_birth_register)) {
      core::Json q = core::Json::object();
      q["name"] = name;
      q["place"] = place;
      q["comune_suggestion"] = optional_json(suggestion);
      q["birth_year"] = optional_json(year);
      q["ladder"] = "stato_civile";
      q["iiif_local_only"] = true;
      q["comune"] = verdict.comune ? core::Json(verdict.comune->nome) : core::Json(nullptr);
      q["province"] = verdict.comune ? core::Json(verdict.comune->prov) : core::Json(nullptr);
      q["frazione"] = verdict.frazione;
      core::Json civil = urls_json(urls, [](const std::string& ladder) { return ladder == "stato_civile"; });
      if (civil.empty() && !urls.empty()) civil.push_back(urls.front().to_json());
      q["open_urls"] = std::move(civil);
      make_task("antenati", std::move(q));
    }
    // US records only for a person with an event in the United States (or of whom no country is known).
    if (allowed(ports, "ancestry") && research.us_records) {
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
      } catch (const core::Error&) {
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
