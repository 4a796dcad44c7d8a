#include "playbook/playbook.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "playbook/detail.hpp"
#include "playbook/places.hpp"
#include "playbook/research.hpp"
#include "core/regex.hpp"
#include "truth/lineage.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <map>
#include <set>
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
  } catch (const core::Error&) {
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

namespace {

struct IntakeText {
  std::string source;
  std::string text;
};

// The project's text-like intake blobs, in manifest order.
std::vector<IntakeText> intake_texts(const vault::Project& project) {
  const fs::path& folder = project.ensure();
  core::Json manifest = intake::load_manifest(folder, project.id());
  const core::Json& items = member(manifest, "items");
  std::vector<IntakeText> texts;
  if (!items.is_array()) return texts;
  const fs::path raw_dir = folder / intake::RAW_DIR;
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
    texts.push_back({filename.empty() ? sha256 : filename, std::move(*text)});
  }
  return texts;
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A date as prose writes it: "12 March 1901", "March 12, 1901", "12 marzo 1901", "12/03/1901", "1901".
void read_prose_date(std::string_view text, extract::PersonHint& hint) {
  static const core::Regex DAY_MONTH_YEAR(R"(^(\d{1,2})\s+([[:alpha:]]+)\s+(\d{4})$)");
  static const core::Regex MONTH_DAY_YEAR(R"(^([[:alpha:]]+)\s+(\d{1,2}),?\s+(\d{4})$)");
  static const core::Regex NUMERIC(R"(^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$)");
  static const core::Regex YEAR(R"((\d{4}))");
  std::string t(core::trim(text));
  int day = 0, month = 0, year = 0;
  if (auto m = DAY_MONTH_YEAR.search(t)) {
    day = std::stoi(std::string(m->str(1)));
    month = truth::month_number(m->str(2));
    year = std::stoi(std::string(m->str(3)));
  } else if (auto m2 = MONTH_DAY_YEAR.search(t)) {
    month = truth::month_number(m2->str(1));
    day = std::stoi(std::string(m2->str(2)));
    year = std::stoi(std::string(m2->str(3)));
  } else if (auto m3 = NUMERIC.search(t)) {
    day = std::stoi(std::string(m3->str(1)));
    month = std::stoi(std::string(m3->str(2)));
    year = std::stoi(std::string(m3->str(3)));
  } else if (auto m4 = YEAR.search(t)) {
    year = std::stoi(std::string(m4->str(1)));
  }
  if (year < 1500 || year > 2100) return;
  hint.birth_year = year;
  if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
    hint.birth_date = std::to_string(year) + "-" + two(month) + "-" + two(day);
  }
}

// Births written as prose, in English or Italian:
//   NAME [was] born [on] DATE in PLACE      NAME [è] nato|nata il|nel DATE a|ad PLACE
//   NAME [was] born in PLACE [on|in] DATE   NAME [è] nato|nata a|ad PLACE il|nel DATE
// NAME is two to five capitalised words before the verb; DATE is "12 March 1901", "March 12, 1901",
// "12 marzo 1901", "12/03/1901" or a year; PLACE runs to the end of the sentence.
std::vector<extract::PersonHint> read_prose_births(std::string_view text, const std::string& source) {
  static const std::string NAME = R"((?P<name>\p{Lu}[\p{L}'’-]+(?:[ \t]+\p{Lu}[\p{L}'’-]+){1,4}))";
  static const std::string DATE =
      R"((?P<date>\d{1,2}\s+\p{L}+\s+\d{4}|\p{L}+\s+\d{1,2},?\s+\d{4}|\d{1,2}[/.-]\d{1,2}[/.-]\d{4}|\d{4}))";
  static const std::string DATE2 =
      R"((?P<date2>\d{1,2}\s+\p{L}+\s+\d{4}|\p{L}+\s+\d{1,2},?\s+\d{4}|\d{1,2}[/.-]\d{1,2}[/.-]\d{4}|\d{4}))";
  static const std::string PLACE = R"((?P<place>\p{Lu}[^.;:\n()]*?))";
  static const std::string PLACE2 = R"((?P<place2>\p{Lu}[^.;:\n()]*?))";
  static const std::string END = R"((?=\s*(?:[.;:\n(]|$|,?\s+(?:on|in|il|nel)\s+\d)))";
  static const core::Regex BIRTH(
      NAME + R"(\s*,?\s+(?:(?:was|is|è|e'|fu)\s+)?(?:born|nat[oa])\s+(?:)" +
          R"((?:on\s+|in\s+|il\s+|nel\s+)?)" + DATE + R"(\s+(?:in|at|a|ad)\s+)" + PLACE + END + "|" +
          R"((?:in|at|a|ad)\s+)" + PLACE2 + R"(,?\s+(?:on\s+|in\s+|il\s+|nel\s+)?)" + DATE2 + R"(\b))",
      core::Regex::Case::insensitive);
  std::vector<extract::PersonHint> hints;
  std::vector<core::Regex::Match> matches;
  try {
    matches = BIRTH.find_all(text);
  } catch (const core::Error&) {
    return hints;  // the engine gave up on this text: no prose subjects from it
  }
  for (const auto& m : matches) {
    extract::PersonHint hint;
    hint.name = std::string(core::trim(m.named("name")));
    // The verb must follow a name, not a capitalised sentence opening such as "My Grandfather".
    extract::NameParts parts = extract::split_person_name(hint.name);
    hint.surname = parts.surname;
    hint.given = parts.given;
    std::string date(m.named("date").empty() ? m.named("date2") : m.named("date"));
    std::string place(core::trim(m.named("place").empty() ? m.named("place2") : m.named("place")));
    hint.place = place;
    read_prose_date(date, hint);
    hint.source_note = source;
    hints.push_back(std::move(hint));
  }
  return hints;
}

// "Known as: Mark Rossi" or "detto Marco" names another spelling of the subject, not a second subject.
std::vector<std::string> known_as_names(std::string_view text) {
  static const core::Regex KNOWN(R"((?m)^\s*(?:Known as|Also known as|AKA|Detto|Detta)\s*[:\-]?\s*(?P<n>[^\n]+?)\s*$)",
                                 core::Regex::Case::insensitive);
  std::vector<std::string> names;
  try {
    for (const auto& m : KNOWN.find_all(text)) names.emplace_back(core::trim(m.named("n")));
  } catch (const core::Error&) {
    // The engine gave up on this text: no aliases from it.
  }
  return names;
}

}  // namespace

extract::IntakeHintBundle hints_from_project(const vault::Project& project) {
  extract::ComuneList comuni = comuni_for_planning();
  std::vector<extract::IntakeHintBundle> bundles;
  for (const auto& item : intake_texts(project)) {
    bundles.push_back(extract::parse_intake_text(item.text, item.source, &comuni));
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

namespace {

struct Subject {
  ResearchSubject research;
  std::string xref;
  std::vector<std::string> aliases;
  std::string marriage_year;
  std::string death_year;
};

std::string year_text(const std::optional<truth::LineEvent>& e) {
  if (!e) return {};
  auto year = e->date.year();
  return year ? std::to_string(*year) : std::string();
}

}  // namespace

ResearchEvent research_event(const std::string& kind, const std::string& place, std::optional<int> year,
                             const ComuneIndex& index) {
  ResearchEvent e;
  e.kind = kind;
  e.place = place;
  e.year = year;
  if (!place.empty()) e.verdict = index.judge(place);
  return e;
}

static void settle_birth_place(ResearchSubject& s, const extract::ComuneList& comuni) {
  for (const auto& e : s.events) {
    if (e.kind != "birth") continue;
    s.hint.place = e.place;
    if (!e.place.empty() && !e.verdict.abroad()) {
      s.hint.comune_suggestion = e.verdict.comune ? e.verdict.comune->nome : register_place(e, comuni);
    } else {
      s.hint.comune_suggestion.reset();
    }
    return;
  }
}

ResearchSubject research_subject(const truth::LinePerson& p, const ComuneIndex& index, const extract::ComuneList& comuni) {
  ResearchSubject s;
  s.hint.name = p.name.empty() ? "Unknown" : p.name;
  s.hint.given = p.given;
  s.hint.surname = p.surname;
  s.sex = p.sex;
  if (p.birth) {
    if (auto year = p.birth->date.year()) s.hint.birth_year = *year;
    if (!p.birth->date.iso().empty()) s.hint.birth_date = p.birth->date.iso();
  }
  auto add = [&](const char* kind, const std::optional<truth::LineEvent>& e) {
    if (e) s.events.push_back(research_event(kind, e->place, e->date.year(), index));
  };
  // The birth always leads, known or not, so every plan has a birth to search for.
  if (p.birth) {
    add("birth", p.birth);
  } else {
    s.events.push_back(research_event("birth", "", std::nullopt, index));
  }
  add("marriage", p.marriage);
  add("naturalization", p.naturalization);
  add("emigration", p.emigration);
  add("death", p.death);
  s.hint.source_note = "tree " + p.xref;
  settle_birth_place(s, comuni);
  return s;
}

ResearchSubject research_subject(const extract::PersonHint& hint, const ComuneIndex& index,
                                 const extract::ComuneList& comuni) {
  ResearchSubject s;
  s.hint = hint;
  s.events.push_back(research_event("birth", hint.place, hint.birth_year, index));
  settle_birth_place(s, comuni);
  return s;
}

namespace {

Subject subject_of(const truth::LinePerson& p, const ComuneIndex& index, const extract::ComuneList& comuni) {
  Subject s;
  s.research = research_subject(p, index, comuni);
  s.xref = p.xref;
  s.aliases = p.aliases;
  s.marriage_year = year_text(p.marriage);
  s.death_year = year_text(p.death);
  return s;
}

const ResearchEvent* birth_of(const ResearchSubject& s) {
  for (const auto& e : s.events)
    if (e.kind == "birth") return &e;
  return nullptr;
}

}  // namespace

core::Json build_find_plan(const vault::Project& project) {
  const std::vector<IntakeText> texts = intake_texts(project);
  extract::ComuneList comuni = comuni_for_planning();
  const ComuneIndex index = place_index(project);

  std::vector<extract::IntakeHintBundle> bundles;
  std::vector<std::string> known_as;
  std::map<std::string, std::string> alias_of;  // folded alias -> folded name of the note's subject
  for (const auto& item : texts) {
    extract::IntakeHintBundle bundle = extract::parse_intake_text(item.text, item.source, &comuni);
    // Prose births give subjects the labelled form misses; a labelled subject of the same name wins.
    for (auto& hint : read_prose_births(item.text, item.source)) {
      if (!hint.place.empty()) hint.comune_suggestion = extract::comune_soft_suggestion(hint.place, &comuni);
      bundle.people.insert(bundle.people.begin(), std::move(hint));
    }
    // Another spelling belongs to the note's own subject (its first person), not to whoever is planned last.
    for (auto& name : known_as_names(extract::split_labelled_line(item.text))) {
      known_as.push_back(std::move(name));
      alias_of[truth::fold_place_text(known_as.back())] =
          bundle.people.empty() ? std::string() : truth::fold_place_text(bundle.people.front().name);
    }
    bundles.push_back(std::move(bundle));
  }
  extract::IntakeHintBundle bundle = extract::merge_hint_bundles(bundles);

  std::vector<Subject> subjects_in;
  std::set<std::string> taken;  // folded names and aliases already planned
  if (auto line = line_of_project(project, index); line && line->applicant_found) {
    for (auto it = line->people.rbegin(); it != line->people.rend(); ++it) {
      Subject s = subject_of(*it, index, comuni);
      taken.insert(truth::fold_place_text(s.research.hint.name));
      for (const auto& alias : s.aliases) taken.insert(truth::fold_place_text(alias));
      subjects_in.push_back(std::move(s));
    }
  }
  std::set<std::string> known;
  for (const auto& name : known_as) known.insert(truth::fold_place_text(name));
  for (const auto& hint : bundle.people) {
    std::string folded = truth::fold_place_text(hint.name);
    // A nameless hint says nothing to search for, and another spelling is not another person.
    if (hint.name == "Unknown" || hint.name.empty()) continue;
    if (known.count(folded)) continue;  // attached to its subject below
    if (!taken.insert(folded).second) continue;
    Subject s;
    s.research = research_subject(hint, index, comuni);
    subjects_in.push_back(std::move(s));
  }

  // Each "Known as" name joins the subject of its own note (even when the parser took it for a relative).
  for (const auto& alias : known_as) {
    const std::string& owner = alias_of[truth::fold_place_text(alias)];
    if (owner.empty() || owner == truth::fold_place_text(alias)) continue;  // a note naming its subject twice
    for (auto& s : subjects_in) {
      bool named = truth::fold_place_text(s.research.hint.name) == owner;
      for (const auto& other : s.aliases) named = named || truth::fold_place_text(other) == owner;
      if (!named) continue;
      if (std::find(s.aliases.begin(), s.aliases.end(), alias) == s.aliases.end()) s.aliases.push_back(alias);
      break;
    }
  }

  core::Json subjects = core::Json::array();
  for (const auto& s : subjects_in) {
    const extract::PersonHint& hint = s.research.hint;
    const ResearchEvent* birth = birth_of(s.research);
    const bool abroad = birth && birth->verdict.abroad();
    ResearchPlan research = research_plan(s.research, comuni);
    core::Json subject = core::Json::object();
    subject["person"] = hint.to_json();
    if (!s.xref.empty()) subject["person"]["xref"] = s.xref;
    subject["person"]["aliases"] = s.aliases;
    subject["person"]["marriage_year"] = s.marriage_year;
    subject["person"]["death_year"] = s.death_year;
    if (birth && !birth->place.empty()) {
      core::Json reading = core::Json::object();
      const bool judged = !index.empty() || birth->verdict.abroad() || birth->verdict.italian || birth->verdict.pinned;
      reading["text"] = judged ? birth->verdict.reading() : "not judged: no comuni list (run build/fetch_comuni)";
      reading["country"] = birth->verdict.country;
      reading["comune"] = birth->verdict.comune ? core::Json(birth->verdict.comune->nome) : core::Json(nullptr);
      reading["province"] = birth->verdict.comune ? core::Json(birth->verdict.comune->prov) : core::Json(nullptr);
      reading["frazione"] = birth->verdict.frazione;
      reading["pinned"] = birth->verdict.pinned;
      subject["person"]["place_reading"] = std::move(reading);
    }
    auto prior = abroad ? std::nullopt : extract::place_soft_prior(hint, &comuni);
    subject["place_soft_prior"] = prior ? prior->to_json() : core::Json(nullptr);
    core::Json urls = core::Json::array();
    for (const auto& url : research.urls) urls.push_back(url.to_json());
    subject["open_urls"] = std::move(urls);
    core::Json steps = core::Json::array();
    for (const auto& step : research.steps) steps.push_back(step.to_json());
    subject["checklist"] = std::move(steps);
    subjects.push_back(std::move(subject));
  }

  core::Json plan = core::Json::object();
  plan["schema_version"] = 1;
  plan["project_id"] = project.id();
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
    const core::Json& reading = member(person, "place_reading");
    if (reading.is_object()) {
      lines.push_back("- Place reading: " + text_or(member(reading, "text"), "") +
                      (member(reading, "pinned").is_boolean() && member(reading, "pinned").get<bool>()
                           ? ""
                           : " (pin another with `vesk find place set \"" + text_or(member(person, "place"), "") +
                                 "\" COMUNE`)"));
    }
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

FindPlanFiles write_find_plan(const vault::Project& project) {
  fs::path playbook_dir = project.ensure() / PLAYBOOK_DIR;
  detail::make_folder(playbook_dir);
  FindPlanFiles files;
  files.json_path = playbook_dir / FIND_PLAN_JSON;
  files.md_path = playbook_dir / FIND_MD;
  files.plan = build_find_plan(project);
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
