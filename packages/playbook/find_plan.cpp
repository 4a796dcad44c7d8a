#include "playbook/playbook.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "playbook/detail.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::playbook {

namespace {

bool is_text_like(const core::Json& kind) {
  return kind.is_string() && (kind == "text" || kind == "oral" || kind == "doc");
}

std::string string_member(const core::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Return the first regular file in raw/ named <sha256>.<extension>; blobs stored without an extension are not read.
std::optional<fs::path> find_blob(const fs::path& raw_dir, const std::string& sha256) {
  std::error_code ec;
  if (!fs::is_directory(raw_dir, ec)) return std::nullopt;
  const std::string prefix = sha256 + ".";
  std::vector<std::string> names;
  try {
    names = core::list_dir_sorted(raw_dir);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (const auto& name : names) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    fs::path candidate = raw_dir / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::string text_or(const core::Json& value, const std::string& fallback) {
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return fallback;
}

const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

extract::IntakeHintBundle hints_from_project(const std::string& project_id, const VaultRoot& vault_root) {
  fs::path project = vault::ensure_project(project_id, vault_root);
  core::Json manifest = intake::load_manifest(project, project_id);
  const core::Json& items = member(manifest, "items");
  extract::ComuneList comuni = comuni_for_planning();
  std::vector<extract::IntakeHintBundle> bundles;
  if (items.is_array()) {
    const fs::path raw_dir = project / intake::RAW_DIR;
    for (const auto& item : items) {
      if (!is_text_like(member(item, "kind"))) continue;
      std::string sha256 = string_member(item, "sha256");
      if (sha256.empty()) continue;
      auto blob = find_blob(raw_dir, sha256);
      if (!blob) continue;
      auto text = extract::read_intake_text(*blob);
      // A text of other blanks only parses to an empty bundle, so this check need not be exhaustive.
      if (!text || is_blank(*text)) continue;
      std::string filename = string_member(item, "filename");
      bundles.push_back(extract::parse_intake_text(*text, filename.empty() ? sha256 : filename, &comuni));
    }
  }
  return extract::merge_hint_bundles(bundles);
}

std::vector<PlanPerson> people_from_hints_for_playbook(const extract::IntakeHintBundle& bundle) {
  std::vector<PlanPerson> people;
  int n = 0;
  for (const auto& hint : bundle.people) {
    PlanPerson person;
    person.xref = "@HINT" + std::to_string(++n) + "@";
    person.name = hint.name;
    person.place = hint.comune_suggestion && !hint.comune_suggestion->empty() ? *hint.comune_suggestion : hint.place;
    person.surname = hint.surname;
    person.given = hint.given;
    person.birth_year = hint.birth_year ? std::to_string(*hint.birth_year) : std::string();
    person.birth_date = hint.birth_date.value_or(std::string());
    people.push_back(std::move(person));
  }
  return people;
}

core::Json build_find_plan(const std::string& project_id, const VaultRoot& vault_root) {
  extract::IntakeHintBundle bundle = hints_from_project(project_id, vault_root);
  extract::ComuneList comuni = comuni_for_planning();

  core::Json subjects = core::Json::array();
  for (const auto& hint : bundle.people) {
    core::Json subject = core::Json::object();
    subject["person"] = hint.to_json();
    auto prior = extract::place_soft_prior(hint, &comuni);
    subject["place_soft_prior"] = prior ? prior->to_json() : core::Json(nullptr);
    core::Json urls = core::Json::array();
    for (const auto& url : extract::open_urls_for_hint(hint)) urls.push_back(url.to_json());
    subject["open_urls"] = std::move(urls);
    core::Json steps = core::Json::array();
    for (const auto& step : extract::find_checklist_steps(hint, &comuni)) steps.push_back(step.to_json());
    subject["checklist"] = std::move(steps);
    subjects.push_back(std::move(subject));
  }

  core::Json plan = core::Json::object();
  plan["schema_version"] = 1;
  plan["project_id"] = project_id;
  plan["planned"] = core::local_date_today();
  plan["auto_merge"] = false;
  plan["confidence"] = extract::TENTATIVE;
  plan["note"] = FIND_PLAN_NOTE;
  plan["subjects"] = std::move(subjects);
  plan["raw_places"] = bundle.raw_places;
  plan["raw_years"] = bundle.raw_years;
  return plan;
}

std::string render_find_markdown(const core::Json& plan) {
  std::vector<std::string> lines;
  lines.push_back("# Find plan — `" + text_or(member(plan, "project_id"), "") + "`");
  lines.push_back("");
  lines.push_back("Planned: " + text_or(member(plan, "planned"), "") +
                  " · confidence: **TENTATIVE** · auto_merge: false");
  lines.push_back("");
  lines.push_back(text_or(member(plan, "note"), ""));
  lines.push_back("");

  const core::Json& subjects = member(plan, "subjects");
  if (!subjects.is_array() || subjects.empty()) {
    lines.push_back("## No subjects parsed");
    lines.push_back("");
    lines.push_back(
        "Add a text/oral intake note with **name**, **birth date/year**, and **comune**, then re-run `vesk find plan`.");
    lines.push_back("");
    return core::join(lines, "\n");
  }

  int n = 0;
  for (const auto& subject : subjects) {
    const core::Json& person = member(subject, "person");
    lines.push_back("## " + std::to_string(++n) + ". " + text_or(member(person, "name"), "Unknown"));
    lines.push_back("");
    lines.push_back("- Surname: `" + text_or(member(person, "surname"), "?") + "`");
    lines.push_back("- Place / comune: `" +
                    text_or(member(person, "comune_suggestion"), text_or(member(person, "place"), "?")) + "`");
    lines.push_back("- Birth year/date: `" +
                    text_or(member(person, "birth_date"), text_or(member(person, "birth_year"), "?")) + "`");
    lines.push_back("- Source: " + text_or(member(person, "source_note"), ""));

    const core::Json& prior = member(subject, "place_soft_prior");
    if (prior.is_object()) {
      std::string code = text_or(member(prior, "belfiore"), "");
      if (!code.empty()) {
        bool active = member(prior, "active").is_boolean() && member(prior, "active").get<bool>();
        lines.push_back("- Belfiore soft prior: `" + code + "` · `" + text_or(member(prior, "resolved_nome"), "") +
                        "` (" + text_or(member(prior, "prov"), "") + ") · " +
                        (active ? "active" : "soppresso/historical?"));
        lines.push_back("- Place note: " + text_or(member(prior, "note"), ""));
      } else {
        lines.push_back("- Belfiore: unresolved for `" + text_or(member(prior, "query"), "") +
                        "` (fetch comuni cache or confirm spelling; frazione ≠ comune)");
      }
    }

    lines.push_back("");
    lines.push_back("### Open these (browser)");
    lines.push_back("");
    const core::Json& urls = member(subject, "open_urls");
    if (urls.is_array()) {
      for (const auto& url : urls) {
        lines.push_back("- **" + text_or(member(url, "label"), "") + "** — " + text_or(member(url, "url"), ""));
      }
    }
    lines.push_back("");

    lines.push_back("### Checklist");
    lines.push_back("");
    const core::Json& steps = member(subject, "checklist");
    if (steps.is_array()) {
      for (const auto& step : steps) {
        lines.push_back(text_or(member(step, "step"), "") + ". **" + text_or(member(step, "title"), "") + "**");
        const core::Json& actions = member(step, "actions");
        if (actions.is_array()) {
          for (const auto& action : actions) lines.push_back("   - " + text_or(action, ""));
        }
        lines.push_back("   - Done when: " + text_or(member(step, "done_when"), ""));
        const core::Json& failures = member(step, "failure_modes");
        if (failures.is_array()) {
          for (const auto& failure : failures) lines.push_back("   - Failure mode: " + text_or(failure, ""));
        }
      }
    }
    lines.push_back("");
  }

  lines.push_back("---");
  lines.push_back("## Do not automate");
  lines.push_back("");
  lines.push_back("- Antenati CDN / IIIF bulk scrape");
  lines.push_back("- Auto-merge into `truth.ged` (Approve only)");
  lines.push_back("- Server-side HTR on scraped images / LLM-NAS");
  lines.push_back("- Bypass Comune / Archivio paywalls or blind POST into portal forms");
  lines.push_back("");
  lines.push_back(
      "Next: browse Open links → save acts → Approve gate only. Filing pack: `vesk citizenship checklist --project … "
      "--from-find`.");
  lines.push_back("");
  return core::join(lines, "\n");
}

FindPlanFiles write_find_plan(const std::string& project_id, const VaultRoot& vault_root) {
  fs::path project = vault::ensure_project(project_id, vault_root);
  fs::path playbook_dir = project / PLAYBOOK_DIR;
  detail::make_folder(playbook_dir);
  FindPlanFiles files;
  files.json_path = playbook_dir / FIND_PLAN_JSON;
  files.md_path = playbook_dir / FIND_MD;
  files.plan = build_find_plan(project_id, vault_root);
  core::Json paths = core::Json::object();
  paths["playbook_dir"] = playbook_dir.string();
  paths["find_plan_json"] = files.json_path.string();
  paths["find_md"] = files.md_path.string();
  files.plan["paths"] = std::move(paths);
  core::write_json_file(files.json_path, files.plan);
  core::write_file_atomic(files.md_path, render_find_markdown(files.plan));
  return files;
}

}  // namespace vesk::playbook
