#include "playbook/research.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/places.hpp"

#include <algorithm>
#include <initializer_list>

namespace vesk::playbook {

namespace {

const core::Json& rules() {
  static const core::Json RULES = [] {
    core::Json data = core::read_json_file(core::data_path(RESEARCH_PLANS_FILE));
    if (!data.is_object() || !data.contains("links") || !data.contains("steps")) {
      throw core::InvalidValue(std::string("malformed research plan rules: ") + RESEARCH_PLANS_FILE);
    }
    return data;
  }();
  return RULES;
}

std::string text(const core::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int> number(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

std::vector<std::string> texts(const core::Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (it->is_string()) out.push_back(it->get<std::string>());
  if (it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

int public_after_years() {
  return number(rules()["italian_civil_registration"], "public_after_years").value_or(70);
}

int this_year() { return static_cast<int>(truth::today_yyyymmdd() / 10000); }

// The country an event is in for the rules: its code, "unknown" for a place nothing tells, "" for no place.
std::string country_of(const ResearchEvent& e) {
  if (!e.verdict.country.empty()) return e.verdict.country;
  if (e.verdict.italian) return "IT";
  return e.place.empty() ? std::string() : "unknown";
}

struct Facts {
  const ResearchSubject& subject;
  const ResearchEvent* birth = nullptr;
  std::string birth_country;  // "" when the birth place is not known
  std::optional<int> birth_year;
  std::string province;  // of the birth comune
  int civil_start = 1809;
  std::string birth_window;  // for an Italian (or possibly Italian) birth: civil, before_civil, recent
  std::optional<int> arrival_year;  // the year of emigration, when the tree gives it

  explicit Facts(const ResearchSubject& s) : subject(s) {
    for (const auto& e : s.events)
      if (e.kind == "birth") {
        birth = &e;
        break;
      }
    birth_year = s.hint.birth_year;
    if (birth) {
      birth_country = country_of(*birth);
      if (!birth_year) birth_year = birth->year;
      if (birth->verdict.comune) province = birth->verdict.comune->prov;
    }
    for (const auto& e : s.events)
      if (e.kind == "emigration" && e.year) arrival_year = e.year;
    civil_start = civil_registration_start(province);
    if (birth_country == "IT" || birth_country == "unknown") birth_window = window(birth_year);
  }

  std::string window(std::optional<int> year) const {
    if (!year) return "civil";
    if (*year < civil_start) return "before_civil";
    if (*year > this_year() - public_after_years()) return "recent";
    return "civil";
  }

  bool has_country(const std::string& code) const {
    return std::any_of(subject.events.begin(), subject.events.end(),
                       [&](const ResearchEvent& e) { return country_of(e) == code; });
  }
  bool any_foreign() const {
    return std::any_of(subject.events.begin(), subject.events.end(), [](const ResearchEvent& e) {
      std::string c = country_of(e);
      return !c.empty() && c != "IT" && c != "unknown";
    });
  }
  bool place_contains(const std::vector<std::string>& needles, const std::string& country) const {
    for (const auto& e : subject.events) {
      if (!country.empty() && country_of(e) != country) continue;
      std::string folded = truth::fold_place_text(e.place);
      for (const auto& n : needles)
        if (folded.find(n) != std::string::npos) return true;
    }
    return false;
  }
  // The person-level conditions every rule may carry: sex and the birth-year window.
  bool person_fits(const core::Json& rule) const {
    // An unknown sex rules nothing out.
    if (std::string sex = text(rule, "sex"); !sex.empty() && !subject.sex.empty() && subject.sex != sex) return false;
    if (auto from = number(rule, "born_from"); from && birth_year && *birth_year < *from) return false;
    if (auto to = number(rule, "born_to"); to && birth_year && *birth_year > *to) return false;
    // Records of a country's past (a draft, an arrival era) only for someone who had arrived by then.
    if (auto by = number(rule, "arrived_by"); by && arrival_year && *arrival_year > *by) return false;
    return true;
  }
};

std::string year_text(std::optional<int> year) { return year ? std::to_string(*year) : std::string(); }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::optional<extract::OpenUrl> build_link(const core::Json& rule, const ResearchSubject& s, const ResearchEvent* event,
                                           const extract::ComuneList& comuni) {
  const extract::PersonHint& hint = s.hint;
  std::string label = text(rule, "label");
  std::string ladder = text(rule, "ladder");
  if (std::string url = text(rule, "url"); !url.empty()) return extract::OpenUrl{label, url, ladder};
  std::string builder = text(rule, "builder");
  std::string place = event ? register_place(*event, comuni) : std::string();
  std::string year = event ? year_text(event->year) : year_text(hint.birth_year);
  const std::string& surname = hint.surname;
  if (builder == "antenati_registry") {
    if (place.empty()) return std::nullopt;
    return extract::OpenUrl{label, extract::antenati_registry_search(place, text(rule, "tipologia"), year, "it"), ladder};
  }
  if (builder == "antenati_fulltext") {
    std::string terms;
    for (const std::string* part : std::initializer_list<const std::string*>{&surname, &place, &year})
      if (!part->empty()) terms += (terms.empty() ? "" : " ") + *part;
    if (terms.empty()) terms = hint.name;
    if (place.empty()) {
      if (surname.empty()) return std::nullopt;
      return extract::OpenUrl{"Antenati fulltext (no comune yet)", extract::antenati_fulltext_search(terms), ladder};
    }
    return extract::OpenUrl{label, extract::antenati_fulltext_search(terms, "en"), ladder};
  }
  if (builder == "antenati_nominative") {
    if (surname.empty()) return std::nullopt;
    return extract::OpenUrl{label, extract::antenati_nominative_search(surname, hint.given), ladder};
  }
  if (builder == "familysearch_person") {
    const ResearchEvent* birth = nullptr;
    for (const auto& e : s.events)
      if (e.kind == "birth") birth = &e;
    std::string where = birth ? register_place(*birth, comuni) : std::string();
    if (birth && birth->verdict.abroad()) where = birth->place;
    return extract::OpenUrl{label, extract::familysearch_person_search(surname, hint.given, where, year_text(hint.birth_year)),
                            ladder};
  }
  if (builder == "familysearch_catalog") {
    if (place.empty()) return std::nullopt;
    return extract::OpenUrl{label, extract::familysearch_catalog_place(place), ladder};
  }
  if (builder == "cognomix") {
    if (surname.empty()) return std::nullopt;
    return extract::OpenUrl{label, extract::cognomix_surname(surname), ladder};
  }
  throw core::InvalidValue("unknown link builder in " + std::string(RESEARCH_PLANS_FILE) + ": " + builder);
}

// Whether an event (or, for a rule about any event, some event) of the person meets the rule's place conditions.
const ResearchEvent* matching_event(const core::Json& rule, const Facts& facts, bool& matched) {
  matched = false;
  std::vector<std::string> countries = texts(rule, "country");
  std::string kind = text(rule, "event");
  std::string window = text(rule, "italian_window");
  for (const auto& e : facts.subject.events) {
    if (kind != "any" && e.kind != kind) continue;
    std::string country = country_of(e);
    if (country.empty()) country = "none";  // an event without a place
    if (!contains(countries, "any") && !contains(countries, country)) continue;
    if (!window.empty()) {
      std::string w = e.kind == "birth" ? facts.birth_window : facts.window(e.year);
      bool ok = window == "civil" ? w == "civil" : window == "public" ? w != "recent" : w == window;
      if (!ok) continue;
    }
    matched = true;
    return &e;
  }
  // A rule for any country still applies to a person of whom nothing is known.
  if (contains(countries, "any")) matched = true;
  return nullptr;
}

bool link_fits(const core::Json& rule, const Facts& facts) {
  if (!facts.person_fits(rule)) return false;
  std::vector<std::string> countries = texts(rule, "country");
  const std::string own = countries.empty() ? std::string() : countries.front();
  if (rule.value("born_abroad", false) && facts.birth_country == own) return false;
  if (auto provinces = texts(rule, "provinces"); !provinces.empty() && !contains(provinces, facts.province)) return false;
  if (auto needles = texts(rule, "place_contains"); !needles.empty() && !facts.place_contains(needles, own)) return false;
  if (rule.value("abroad_later", false) && !facts.any_foreign()) return false;
  return true;
}

bool step_fits(const core::Json& when, const Facts& facts) {
  if (!facts.person_fits(when)) return false;
  if (auto any = texts(when, "country_of_any"); !any.empty()) {
    if (!std::any_of(any.begin(), any.end(), [&](const std::string& c) { return facts.has_country(c); })) return false;
  }
  if (std::string c = text(when, "born_abroad_of"); !c.empty() && facts.birth_country == c) return false;
  if (when.value("birth_place_unknown", false)) {
    if (!facts.birth_country.empty()) return false;
    // A person whose other events say where to look gets that country's ladder instead.
    if (facts.any_foreign()) return false;
  }
  if (when.value("birth_abroad", false)) {
    if (facts.birth_country.empty() || facts.birth_country == "IT" || facts.birth_country == "unknown") return false;
  }
  if (std::string in = text(when, "birth_in"); !in.empty()) {
    if (facts.birth_window.empty()) return false;
    if (in == "any_it") return facts.birth_country == "IT" || facts.birth_country == "unknown";
    if (facts.birth_window != in) return false;
  }
  return true;
}

}  // namespace

int civil_registration_start(const std::string& province) {
  int earliest = 9999;
  for (const auto& region : rules()["italian_civil_registration"]["regions"]) {
    int start = number(region, "start").value_or(1866);
    earliest = std::min(earliest, start);
    if (!province.empty() && contains(texts(region, "provinces"), province)) return start;
  }
  return earliest == 9999 ? 1809 : earliest;
}

std::string register_place(const ResearchEvent& event, const extract::ComuneList& comuni) {
  if (event.verdict.comune) return event.verdict.comune->nome;
  if (event.place.empty() || event.verdict.abroad()) return event.place;
  return extract::comune_soft_suggestion(event.place, &comuni);
}

ResearchPlan research_plan(const ResearchSubject& subject, const extract::ComuneList& comuni) {
  const Facts facts(subject);
  ResearchPlan plan;
  plan.italian_birth_register = facts.birth_window == "civil";
  plan.us_records = facts.has_country("US") ||
                    std::none_of(subject.events.begin(), subject.events.end(),
                                 [](const ResearchEvent& e) {
                                   std::string c = country_of(e);
                                   return !c.empty() && c != "unknown";
                                 });

  for (const auto& rule : rules()["links"]) {
    if (!link_fits(rule, facts)) continue;
    bool matched = false;
    const ResearchEvent* event = matching_event(rule, facts, matched);
    if (!matched) continue;
    if (auto link = build_link(rule, subject, event, comuni)) plan.urls.push_back(std::move(*link));
  }

  std::string place = facts.birth ? register_place(*facts.birth, comuni) : std::string();
  if (place.empty()) place = "(comune unknown)";
  std::string year = facts.birth_year ? std::to_string(*facts.birth_year) : "(year unknown)";
  auto fill = [&](std::string s) {
    s = replace_all(std::move(s), "{place}", place);
    s = replace_all(std::move(s), "{year}", year);
    s = replace_all(std::move(s), "{civil_start}", std::to_string(facts.civil_start));
    std::string country = facts.birth ? facts.birth->verdict.country_name : std::string();
    return replace_all(std::move(s), "{country}", country.empty() ? "the country of birth" : country);
  };
  int n = 0;
  for (const auto& rule : rules()["steps"]) {
    const core::Json& when = rule.contains("when") ? rule["when"] : core::Json::object();
    if (!step_fits(when, facts)) continue;
    extract::ChecklistStep step;
    step.step = ++n;
    step.title = fill(text(rule, "title"));
    for (const auto& action : rule["actions"]) {
      if (!facts.person_fits(action)) continue;
      if (auto needles = texts(action, "place_contains"); !needles.empty() && !facts.place_contains(needles, ""))
        continue;
      step.actions.push_back(fill(text(action, "text")));
    }
    step.done_when = fill(text(rule, "done_when"));
    for (const auto& f : texts(rule, "failure_modes")) step.failure_modes.push_back(fill(f));
    if (text(rule, "id") == "civil_it") {
      if (auto prior = extract::place_soft_prior(subject.hint, &comuni); prior && prior->belfiore) {
        std::string name = prior->resolved_nome && !prior->resolved_nome->empty() ? *prior->resolved_nome : place;
        step.actions.push_back("Belfiore soft prior: " + *prior->belfiore + " (" + name + ", " +
                               (prior->prov && !prior->prov->empty() ? *prior->prov : "?") + ")");
      }
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace vesk::playbook
