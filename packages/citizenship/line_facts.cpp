#include "citizenship/line_facts.hpp"

#include "audit/record.hpp"
#include "citizenship/legal.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "extract/extract.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace vesk::citizenship {

namespace {

using truth::DateSpan;
using truth::LineEvent;
using truth::LinePerson;
using truth::LineResult;

const LegalData& legal() { return LegalData::get(); }

// "1992-08-16" for a rule's yyyymmdd value.
std::string iso_of(long ymd) {
  char text[48];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", ymd / 10000, ymd / 100 % 100, ymd % 100);
  return text;
}

DateSpan day_span(long ymd) {
  DateSpan span;
  span.earliest = ymd;
  span.latest = ymd;
  return span;
}

std::string who(const LinePerson& p) { return (p.name.empty() ? std::string("?") : p.name) + " (" + p.xref + ")"; }
std::string who(const LineResult::Forebear& f) {
  return (f.name.empty() ? std::string("?") : f.name) + " (" + f.xref + ")";
}

std::string event_text(const std::string& person, const LineEvent& e) {
  std::string text = person + " " + e.kind + ": " + (e.date.text.empty() ? "date not in the tree" : e.date.text);
  if (!e.place.empty()) text += ", " + e.place;
  text += " [" + e.tag + "]";
  return text;
}
std::string event_text(const LinePerson& p, const LineEvent& e) { return event_text(who(p), e); }

// The span of the day a person born within `birth` reaches `years` of age.
DateSpan coming_of_age(const DateSpan& birth, int years) {
  DateSpan span;
  if (birth.earliest) span.earliest = *birth.earliest + years * 10000L;
  if (birth.latest) span.latest = *birth.latest + years * 10000L;
  return span;
}

// A naturalisation on or after the day dual citizenship was kept no longer cost Italian citizenship.
std::optional<bool> kept_under_dual_rule(const DateSpan& naturalization) {
  return surely_before(day_span(legal().rule("dual_citizenship_kept_from") - 1), naturalization);
}

DerivedFact naturalized_before_birth(const LineResult& line) {
  DerivedFact fact{"ancestor_naturalized_before_next_birth", "ancestor_naturalized_before_next_birth", nullptr, {}, ""};
  if (!line.italian_ancestor_found) {
    fact.hint = "no Italian-born ancestor found in the tree";
    return fact;
  }
  // Every link is tested: a naturalisation before the next birth breaks the line unless it came when Italian
  // citizenship was kept alongside the new one.
  bool unknown = false;
  for (size_t i = line.people.size() - 1; i >= 1; --i) {
    const LinePerson& parent = line.people[i];
    const LinePerson& child = line.people[i - 1];
    if (!parent.naturalization) continue;
    const DateSpan& nat = parent.naturalization->date;
    if (kept_under_dual_rule(nat) == true) {
      fact.evidence.push_back(event_text(parent, *parent.naturalization) + " \u2014 on or after " +
                              iso_of(legal().rule("dual_citizenship_kept_from")) + ": Italian citizenship kept (" +
                              legal().cite("L91_ART11") + ")");
      continue;
    }
    if (!child.birth) {
      unknown = true;
      continue;
    }
    auto before = surely_before(nat, child.birth->date);
    if (before == true) {
      fact.value = true;
      fact.evidence = {event_text(parent, *parent.naturalization), event_text(child, *child.birth)};
      fact.hint.clear();
      return fact;
    }
    if (!before) {
      unknown = true;
      fact.hint = "the dates do not tell which came first";
    } else {
      fact.evidence.push_back(event_text(parent, *parent.naturalization) + " after " +
                              event_text(child, *child.birth));
    }
  }
  const LinePerson& ancestor = line.people.back();
  if (!ancestor.naturalization) {
    fact.hint = "the tree holds no naturalisation for " + who(ancestor) +
                "; look for naturalisation records or proof of their absence";
    return fact;
  }
  if (!unknown) fact.value = false;
  return fact;
}

// The minor issue at every link: a parent's loss of citizenship while the child was a minor, only for losses
// under the law that made minors lose it with the parent.
DerivedFact minor_at_naturalization(const LineResult& line) {
  DerivedFact fact{"next_gen_minor_at_naturalization", "next_gen_minor_at_naturalization", nullptr, {}, ""};
  if (!line.italian_ancestor_found) return fact;
  const long from = legal().rule("minor_issue_losses_from");
  const long until = legal().rule("minor_issue_losses_until");
  const long majority_change = legal().rule("majority_lowered_on");
  bool any_naturalization = false;
  bool all_known = true;
  for (size_t i = line.people.size() - 1; i >= 1; --i) {
    const LinePerson& parent = line.people[i];
    const LinePerson& child = line.people[i - 1];
    if (!parent.naturalization) continue;
    any_naturalization = true;
    if (!child.birth) {
      all_known = false;
      continue;
    }
    const DateSpan& nat = parent.naturalization->date;
    const DateSpan& birth = child.birth->date;
    // Only a naturalisation after the birth can find the child a minor.
    auto after_birth = surely_before(birth, nat);
    if (after_birth == false) continue;
    if (!after_birth) {
      all_known = false;
      continue;
    }
    auto in_window_from = surely_before(day_span(from - 1), nat);
    auto in_window_until = surely_before(nat, day_span(until + 1));
    if (in_window_from == false || in_window_until == false) {
      fact.evidence.push_back(event_text(parent, *parent.naturalization) + " \u2014 outside " + iso_of(from) +
                              " \u2013 " + iso_of(until) + ": not a loss for the minor child");
      continue;
    }
    if (!in_window_from || !in_window_until) {
      all_known = false;
      continue;
    }
    int majority = nat.latest && *nat.latest < majority_change            ? 21
                   : nat.earliest && *nat.earliest >= majority_change ? 18
                                                                       : 0;
    if (majority == 0) {
      all_known = false;
      continue;
    }
    auto minor = surely_before(nat, coming_of_age(birth, majority));
    if (minor == true) {
      fact.value = true;
      fact.evidence = {event_text(parent, *parent.naturalization), event_text(child, *child.birth)};
      fact.hint = "age of majority at the naturalisation: " + std::to_string(majority) +
                  "; whether the child lived with the parent decides the loss";
      return fact;
    }
    if (!minor) all_known = false;
  }
  if (!any_naturalization) {
    fact.hint = "the tree holds no naturalisation on the line";
  } else if (all_known) {
    fact.value = false;
  } else {
    fact.hint = "the dates do not tell whether a child was a minor at a parent's naturalisation";
  }
  return fact;
}

DerivedFact maternal_before_1948(const LineResult& line) {
  DerivedFact fact{"maternal_child_born_before_1948", "maternal_child_born_before_1948", nullptr, {}, ""};
  if (!line.italian_ancestor_found) return fact;
  const DateSpan cutoff = day_span(legal().rule("maternal_transmission_from"));
  bool all_known = true;
  for (size_t i = 1; i < line.people.size(); ++i) {
    const LinePerson& parent = line.people[i];
    const LinePerson& child = line.people[i - 1];
    if (parent.sex == "M") continue;
    if (parent.sex != "F" || !child.birth) {
      all_known = false;
      continue;
    }
    auto before = surely_before(child.birth->date, cutoff);
    if (before == true) {
      fact.value = true;
      fact.evidence = {who(parent) + " is a woman passing the line to " + who(child),
                       event_text(child, *child.birth)};
      return fact;
    }
    if (!before) all_known = false;
  }
  if (all_known) {
    fact.value = false;
    fact.evidence.push_back("every link passes through a father, or through a mother to a child born from " +
                            iso_of(legal().rule("maternal_transmission_from")));
  }
  return fact;
}

DerivedFact died_before_kingdom(const LineResult& line) {
  DerivedFact fact{"italian_ancestor_died_before_1861", "italian_ancestor_died_before_1861", nullptr, {}, ""};
  if (!line.italian_ancestor_found) return fact;
  const LinePerson& ancestor = line.people.back();
  if (!ancestor.death) {
    fact.hint = "the tree holds no death for " + who(ancestor);
    return fact;
  }
  fact.evidence.push_back(event_text(ancestor, *ancestor.death));
  auto before = surely_before(ancestor.death->date, day_span(legal().rule("kingdom_proclaimed")));
  if (before) fact.value = *before;
  return fact;
}

DerivedFact born_abroad(const LineResult& line) {
  DerivedFact fact{"applicant_born_abroad", "applicant_born_abroad", nullptr, {}, ""};
  if (line.people.empty()) return fact;
  const LinePerson& applicant = line.people.front();
  if (!applicant.birth || applicant.birth->place.empty()) {
    fact.hint = "the tree gives the applicant no birth place";
    return fact;
  }
  fact.value = !applicant.born_in_italy;
  fact.evidence.push_back(event_text(applicant, *applicant.birth) +
                          (applicant.born_in_italy ? " \u2014 in Italy" : " \u2014 not in Italy"));
  return fact;
}

// Exception (c) tests citizenship held, not birth place: a naturalisation abroad before the applicant's birth
// defeats it; birth in Italy only makes it possible.
DerivedFact only_italian_ascendant(const LineResult& line) {
  DerivedFact fact{"meets_quarro_parent_grandparent_exclusive_italian",
                   "meets_quarro_parent_grandparent_exclusive_italian", nullptr, {}, ""};
  const std::optional<DateSpan> applicant_birth =
      !line.people.empty() && line.people.front().birth ? std::optional(line.people.front().birth->date) : std::nullopt;
  int parents = 0;
  int grandparents = 0;
  bool all_excluded = true;
  std::vector<std::string> possible;
  for (const auto& f : line.forebears) {
    (f.generation == 1 ? parents : grandparents) += 1;
    const std::string role = f.generation == 1 ? "parent" : "grandparent";
    if (f.naturalization && applicant_birth && surely_before(f.naturalization->date, *applicant_birth) == true) {
      fact.evidence.push_back(event_text(who(f), *f.naturalization) + " \u2014 " + role +
                              " naturalised before the applicant's birth: not only Italian");
      continue;
    }
    if (f.born_in_italy) {
      all_excluded = false;
      std::string line_text = who(f) + " " + role + " born " + f.birth_place;
      if (f.naturalization)
        line_text += "; naturalisation " + f.naturalization->date.text + " (after the birth or undated)";
      possible.push_back(line_text);
      continue;
    }
    if (f.birth_place.empty()) {
      all_excluded = false;
      continue;
    }
    fact.evidence.push_back(who(f) + " " + role + " born " + f.birth_place + " \u2014 born abroad");
  }
  if (!possible.empty()) {
    fact.evidence.insert(fact.evidence.end(), possible.begin(), possible.end());
    fact.hint = "possible \u2014 verify: " + core::json_as_text(legal().data()["gate"]["documents_for_c"]);
    return fact;
  }
  if (all_excluded && parents == 2 && grandparents == 4) {
    fact.value = false;
    fact.evidence.push_back("no parent or grandparent born in Italy without a naturalisation before the applicant's "
                            "birth (born abroad usually means another citizenship \u2014 verify)");
  } else {
    fact.hint = "the tree does not tell the citizenship of every parent and grandparent";
  }
  return fact;
}

// Two continuous years, read from a residence period: the whole span when both ends are days, else whole years.
bool two_years(const DateSpan& span) {
  if (!span.earliest || !span.latest) return false;
  if (span.precision == truth::DatePrecision::day) return *span.earliest + 20000 <= *span.latest;
  return *span.latest / 10000 - *span.earliest / 10000 >= 3;
}

DerivedFact parent_resided_in_italy(const LineResult& line) {
  DerivedFact fact{"exception_d_parent_resided_in_italy", "exception_d_parent_resided_in_italy", nullptr, {}, ""};
  fact.hint = core::json_as_text(legal().data()["gate"]["documents_for_d"]);
  if (line.people.empty() || !line.people.front().birth) return fact;
  const DateSpan& birth = line.people.front().birth->date;
  for (const auto& f : line.forebears) {
    if (f.generation != 1) continue;
    for (const auto& r : f.residences) {
      if (!r.in_italy || r.date.form != truth::DateForm::period || !two_years(r.date)) continue;
      if (surely_before(r.date, birth) != true) continue;
      fact.value = true;
      fact.evidence.push_back(event_text(who(f), r) +
                              " \u2014 two years or more in Italy before the applicant's birth");
      fact.hint = "the years must follow the parent's acquisition of citizenship: " + fact.hint;
      return fact;
    }
  }
  return fact;
}

DerivedFact citizen_by_birth_forebear(const LineResult& line) {
  DerivedFact fact{"parent_or_grandparent_citizen_by_birth", "parent_or_grandparent_citizen_by_birth", nullptr, {}, ""};
  auto n = line.generations();
  if (n && *n <= 2) {
    const LinePerson& ancestor = line.people.back();
    fact.value = true;
    fact.evidence.push_back(who(ancestor) + (*n == 1 ? " parent" : " grandparent") + " born in Italy");
    fact.hint = "citizenship by birth is proved by the Italian birth act";
  } else {
    fact.hint = "no parent or grandparent born in Italy on this line";
  }
  return fact;
}

DerivedFact within_declaration_term(const LineResult& line) {
  DerivedFact fact{"child_within_declaration_term", "child_within_declaration_term", nullptr, {}, ""};
  if (line.people.empty() || !line.people.front().birth) return fact;
  const LinePerson& child = line.people.front();
  auto ends = surely_before(day_span(truth::today_yyyymmdd()),
                            coming_of_age(child.birth->date, static_cast<int>(legal().rule("declaration_years"))));
  if (ends) fact.value = *ends;
  fact.evidence.push_back(event_text(child, *child.birth));
  return fact;
}

DerivedFact parent_grandparent_born_in_italy(const LineResult& line) {
  DerivedFact fact{"parent_or_grandparent_born_in_italy", "", nullptr, {}, ""};
  bool all_known = true;
  int parents = 0;
  int grandparents = 0;
  for (const auto& f : line.forebears) {
    (f.generation == 1 ? parents : grandparents) += 1;
    if (f.born_in_italy) {
      fact.value = true;
      fact.evidence.push_back(who(f) + " " + (f.generation == 1 ? "parent" : "grandparent") + " born " +
                              f.birth_place);
    } else if (f.birth_place.empty()) {
      all_known = false;
    }
  }
  if (fact.value == true) {
    fact.hint = "born in Italy is not the same as holding only Italian citizenship: check the citizenship each held";
    return fact;
  }
  if (all_known && parents == 2 && grandparents == 4) {
    fact.value = false;
    fact.evidence.push_back("the tree gives all six parents and grandparents a birth place outside Italy");
  } else {
    fact.hint = "the tree does not give every parent and grandparent a birth place";
  }
  return fact;
}

DerivedFact generations(const LineResult& line) {
  DerivedFact fact{"generations", "", nullptr, {}, ""};
  if (auto n = line.generations()) {
    fact.value = *n;
    std::vector<std::string> names;
    for (auto it = line.people.rbegin(); it != line.people.rend(); ++it) names.push_back(who(*it));
    fact.evidence.push_back(core::join(names, " \u2192 "));
  }
  return fact;
}

const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

core::Json document(const std::string& event, const std::string& title, const std::optional<LineEvent>& e) {
  core::Json d = core::Json::object();
  d["event"] = event;
  d["document"] = title;
  d["in_tree"] = e.has_value();
  d["date"] = e ? e->date.text : std::string();
  d["place"] = e ? e->place : std::string();
  d["cited"] = e ? core::Json(e->sources) : core::Json::array();
  return d;
}

}  // namespace

core::Json DerivedFact::to_json() const {
  core::Json j = core::Json::object();
  j["fact"] = name;
  j["triage_field"] = triage_field.empty() ? core::Json(nullptr) : core::Json(triage_field);
  j["value"] = value;
  j["evidence"] = evidence;
  j["hint"] = hint;
  return j;
}

std::vector<DerivedFact> derive_line_facts(const LineResult& line) {
  return {born_abroad(line),
          only_italian_ascendant(line),
          parent_resided_in_italy(line),
          naturalized_before_birth(line),
          minor_at_naturalization(line),
          maternal_before_1948(line),
          died_before_kingdom(line),
          citizen_by_birth_forebear(line),
          within_declaration_term(line),
          parent_grandparent_born_in_italy(line),
          generations(line)};
}

TriageFacts facts_from_line(const std::vector<DerivedFact>& derived) {
  TriageFacts facts;
  for (const auto& d : derived) {
    if (d.triage_field.empty() || d.value.is_null()) continue;
    if (core::Json* field = facts.field(d.triage_field)) *field = d.value;
  }
  return facts;
}

TriageFacts merge_facts(const TriageFacts& from_tree, const TriageFacts& operator_facts) {
  TriageFacts merged = from_tree;
  for (const auto& f : TRIAGE_FACT_FIELDS) {
    if (!(operator_facts.*f.member).is_null()) merged.*f.member = operator_facts.*f.member;
  }
  return merged;
}

core::Json person_documents(const LineResult& line) {
  core::Json out = core::Json::array();
  for (size_t i = 0; i < line.people.size(); ++i) {
    const LinePerson& p = line.people[i];
    bool ancestor = line.italian_ancestor_found && i + 1 == line.people.size();
    std::string role = i == 0 ? "applicant" : ancestor ? "italian_ancestor" : "line";
    core::Json docs = core::Json::array();
    docs.push_back(document("birth", p.born_in_italy ? "Italian birth act (estratto / copia integrale)"
                                                     : "birth certificate (long form)",
                            p.birth));
    if (i > 0 || p.marriage) {
      bool italian = p.marriage && p.marriage->in_italy;
      docs.push_back(document("marriage", italian ? "Italian marriage act" : "marriage certificate (long form)",
                              p.marriage));
    }
    if (i > 0) {
      docs.push_back(document("naturalization",
                              p.naturalization ? "naturalisation record"
                                               : "naturalisation record, or proof that none exists",
                              p.naturalization));
    }
    if (i > 0 || p.death) docs.push_back(document("death", "death certificate (long form), when deceased", p.death));
    core::Json entry = core::Json::object();
    entry["xref"] = p.xref;
    entry["name"] = p.name;
    entry["role"] = role;
    entry["documents"] = std::move(docs);
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// Places are judged with the real comuni list only: the synthetic rows cannot say a real town is abroad.
truth::ComuneIndex place_index() {
  return truth::ComuneIndex::of_rows(extract::load_comuni_if_usable(extract::Synthetic::refused));
}

// The facts in force on one line: the tree's answers under the operator's.
TriageResult triage_line(const LineResult& line, const TriageFacts& operator_facts) {
  return triage_pathway(merge_facts(facts_from_line(derive_line_facts(line)), operator_facts));
}

ProjectLines lines_for(const LineResult& fallback, std::vector<LineResult> lines, const truth::ApplicantRecord& record,
                       const TriageFacts& operator_facts) {
  ProjectLines out;
  out.applicant = record;
  if (lines.empty()) {
    out.lines.push_back(fallback);
    out.how = "no Italian-born ancestor found";
    return out;
  }
  out.lines = std::move(lines);
  if (!record.via.empty()) {
    for (size_t i = 0; i < out.lines.size(); ++i) {
      for (const auto& p : out.lines[i].people) {
        if (p.xref == record.via && out.how.empty()) {
          out.chosen = i;
          out.how = "chosen by the operator (--via " + record.via + ")";
        }
      }
    }
    if (out.how.empty()) {
      throw core::InvalidValue("no line of " + record.xref + " runs through " + record.via + " (" +
                               std::to_string(out.lines.size()) + " line(s) found)");
    }
    return out;
  }
  if (record.line) {
    if (*record.line < 1 || static_cast<size_t>(*record.line) > out.lines.size()) {
      throw core::InvalidValue("line " + std::to_string(*record.line) + " does not exist: " + record.xref + " has " +
                               std::to_string(out.lines.size()) + " line(s)");
    }
    out.chosen = static_cast<size_t>(*record.line - 1);
    out.how = "chosen by the operator (--line " + std::to_string(*record.line) + ")";
    return out;
  }
  size_t best = 0;
  size_t fewest = SIZE_MAX;
  for (size_t i = 0; i < out.lines.size(); ++i) {
    size_t open = triage_line(out.lines[i], operator_facts).open_questions.size();
    if (open < fewest) {
      fewest = open;
      best = i;
    }
  }
  out.chosen = best;
  out.how = out.lines.size() == 1 ? "the only line found" : "default: the line with the fewest open questions";
  return out;
}

}  // namespace

std::optional<ProjectLines> project_lines(const vault::Project& project, const TriageFacts& operator_facts) {
  const fs::path& dir = project.ensure();
  auto applicant = truth::load_applicant(dir);
  if (!applicant) return std::nullopt;
  const truth::ComuneIndex index = place_index();
  const fs::path tree = truth::truth_ged_path(project);
  LineResult fallback = truth::find_line(tree, applicant->xref, index.italian_test());
  return lines_for(fallback, truth::find_lines(tree, applicant->xref, index.italian_test()), *applicant,
                   operator_facts);
}

std::optional<LineResult> project_line(const vault::Project& project) {
  auto lines = project_lines(project, load_operator_facts(project.ensure()));
  if (!lines) return std::nullopt;
  return lines->lines[lines->chosen];
}

ProjectLines record_applicant(const vault::Project& project, const truth::ApplicantRecord& wanted) {
  const fs::path& dir = project.ensure();
  fs::path tree = truth::truth_ged_path(project);
  std::error_code ec;
  if (!fs::exists(tree, ec)) {
    throw core::NotFound("no tree in project " + project.id() + " \u2014 import one with `vesk truth import`");
  }
  for (const std::string& xref : std::vector<std::string>{wanted.xref}) {
    if (!truth::tree_has_individual(tree, xref))
      throw core::NotFound("no individual " + xref + " in the tree of " + project.id());
  }
  for (const auto& child : wanted.children) {
    if (!truth::tree_has_individual(tree, child))
      throw core::NotFound("no individual " + child + " in the tree of " + project.id());
  }
  const truth::ComuneIndex index = place_index();
  truth::ApplicantRecord record = wanted;
  record.recorded = core::local_date_today();
  LineResult fallback = truth::find_line(tree, record.xref, index.italian_test());
  // The choice is checked against the tree before it is kept.
  ProjectLines lines = lines_for(fallback, truth::find_lines(tree, record.xref, index.italian_test()), record,
                                 load_operator_facts(dir));
  truth::save_applicant(dir, record);
  core::Json extra = core::Json::object();
  if (record.line) extra["line"] = *record.line;
  if (!record.via.empty()) extra["via"] = record.via;
  if (!record.children.empty()) extra["children"] = record.children;
  vault::append_audit_event(project, "citizenship.applicant_set", record.xref, std::nullopt, extra);
  return lines;
}

std::vector<ChildGate> children_gates(const vault::Project& project, const TriageFacts& operator_facts) {
  std::vector<ChildGate> out;
  const fs::path& dir = project.ensure();
  auto applicant = truth::load_applicant(dir);
  if (!applicant) return out;
  const truth::ComuneIndex index = place_index();
  const fs::path tree = truth::truth_ged_path(project);
  for (const auto& child : applicant->children) {
    LineResult line = truth::find_line(tree, child, index.italian_test());
    ChildGate g;
    g.xref = child;
    g.name = line.people.empty() ? std::string() : line.people.front().name;
    g.derived = derive_line_facts(line);
    // Only the gate's own facts carry over from the operator: the child's birth and citizenship are its own.
    TriageFacts facts = facts_from_line(g.derived);
    facts.exception_a_application_filed = operator_facts.exception_a_application_filed;
    facts.exception_a_bis_appointment_communicated = operator_facts.exception_a_bis_appointment_communicated;
    facts.exception_b_court_case_filed = operator_facts.exception_b_court_case_filed;
    g.triage = triage_pathway(facts);
    out.push_back(std::move(g));
  }
  return out;
}

core::Json line_report(const LineResult& line) {
  core::Json j = core::Json::object();
  j["line"] = line.to_json();
  core::Json facts = core::Json::array();
  for (const auto& f : derive_line_facts(line)) facts.push_back(f.to_json());
  j["derived_facts"] = std::move(facts);
  j["person_documents"] = person_documents(line);
  j["disclaimer"] = triage_disclaimer();
  if (auto stale = legal_stale_warning()) j["stale_warning"] = *stale;
  return j;
}

core::Json lines_report(const ProjectLines& lines, const TriageFacts& operator_facts) {
  core::Json out = core::Json::object();
  out["applicant"] = lines.applicant.xref;
  out["chosen"] = static_cast<int>(lines.chosen + 1);
  out["how_chosen"] = lines.how;
  core::Json list = core::Json::array();
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    const LineResult& line = lines.lines[i];
    TriageResult triage = triage_line(line, operator_facts);
    core::Json entry = core::Json::object();
    entry["line"] = static_cast<int>(i + 1);
    entry["chosen"] = i == lines.chosen;
    entry["kind"] = line.kind;
    entry["generations"] = line.generations() ? core::Json(*line.generations()) : core::Json(nullptr);
    entry["italian_ancestor"] = line.italian_ancestor_found ? core::Json(line.people.back().xref) : core::Json(nullptr);
    core::Json people = core::Json::array();
    for (const auto& p : line.people) people.push_back({{"xref", p.xref}, {"name", p.name}, {"sex", p.sex}});
    entry["people"] = std::move(people);
    core::Json facts = core::Json::array();
    for (const auto& f : derive_line_facts(line)) facts.push_back(f.to_json());
    entry["derived_facts"] = std::move(facts);
    entry["pathway"] = pathway_name(triage.pathway);
    entry["pathway_summary"] = triage.pathway_summary();
    entry["source"] = triage.source;
    core::Json codes = core::Json::array();
    for (const auto& f : triage.red_flags) codes.push_back(f.code);
    entry["red_flags"] = std::move(codes);
    entry["open_questions"] = triage.open_questions;
    list.push_back(std::move(entry));
  }
  out["lines"] = std::move(list);
  out["disclaimer"] = triage_disclaimer();
  if (auto stale = legal_stale_warning()) out["stale_warning"] = *stale;
  return out;
}

std::string render_lines_text(const core::Json& report) {
  std::vector<std::string> out;
  if (report.contains("stale_warning")) out.push_back("WARNING: " + core::json_as_text(report["stale_warning"]));
  out.push_back("Applicant: " + core::json_as_text(report["applicant"]));
  out.push_back("Line in use: " + core::json_as_text(report["chosen"]) + " \u2014 " +
                core::json_as_text(report["how_chosen"]));
  for (const auto& line : report["lines"]) {
    out.push_back("");
    std::vector<std::string> names;
    for (auto it = line["people"].rbegin(); it != line["people"].rend(); ++it)
      names.push_back(core::json_as_text((*it)["name"]) + " (" + core::json_as_text((*it)["xref"]) + ")");
    std::string head = "Line " + core::json_as_text(line["line"]) + (line["chosen"] == true ? " [in use]" : "");
    if (line["kind"].is_string() && !line["kind"].get<std::string>().empty())
      head += " \u2014 " + core::json_as_text(line["kind"]);
    if (!line["generations"].is_null()) head += ", " + core::json_as_text(line["generations"]) + " generation(s)";
    out.push_back(head);
    out.push_back("  " + core::join(names, " \u2192 "));
    out.push_back("  pathway: " + core::json_as_text(line["pathway_summary"]));
    std::vector<std::string> codes;
    for (const auto& c : line["red_flags"]) codes.push_back(c.get<std::string>());
    out.push_back("  red flags: " + (codes.empty() ? std::string("none") : core::join(codes, ", ")));
    out.push_back("  open questions: " + std::to_string(line["open_questions"].size()));
    for (const auto& q : line["open_questions"]) out.push_back("    - " + core::json_as_text(q["question"]));
    for (const auto& f : line["derived_facts"]) {
      if (f["value"].is_null()) continue;
      out.push_back("  " + core::json_as_text(f["fact"]) + ": " + core::json_as_text(f["value"]));
    }
  }
  out.push_back("");
  out.push_back("> " + core::json_as_text(report["disclaimer"]));
  return core::join(out, "\n") + "\n";
}

std::string render_line_text(const LineResult& line) {
  core::Json report = line_report(line);
  std::vector<std::string> out;
  if (report.contains("stale_warning")) out.push_back("WARNING: " + core::json_as_text(report["stale_warning"]));
  out.push_back("Applicant: " + line.applicant);
  if (!line.italian_ancestor_found) {
    out.push_back("No ancestor born in Italy found within " + std::to_string(truth::MAX_LINE_GENERATIONS) +
                  " generations (a birth place must name Italy or an Italian region).");
  }
  out.push_back("");
  out.push_back("Line (applicant first):");
  for (const auto& p : report["line"]["people"]) {
    out.push_back("  " + core::json_as_text(p["name"]) + " (" + core::json_as_text(p["xref"]) + ")" +
                  (p["born_in_italy"].get<bool>() ? " \u2014 born in Italy" : ""));
    for (const char* kind : {"birth", "marriage", "naturalization", "emigration", "death"}) {
      const core::Json& e = p[kind];
      if (!e.is_object()) continue;
      std::string text = core::json_as_text(e["date"]);
      if (!core::json_as_text(e["place"]).empty()) text += (text.empty() ? "" : ", ") + core::json_as_text(e["place"]);
      out.push_back(std::string("    ") + kind + ": " + (text.empty() ? "(no date or place)" : text));
    }
    std::vector<std::string> missing;
    for (const auto& m : p["missing"]) missing.push_back(m.get<std::string>());
    if (!missing.empty()) out.push_back("    missing: " + core::join(missing, ", "));
  }
  out.push_back("");
  out.push_back("Facts from the tree:");
  for (const auto& f : report["derived_facts"]) {
    std::string value = f["value"].is_null() ? "unknown" : core::json_as_text(f["value"]);
    out.push_back("  " + core::json_as_text(f["fact"]) + ": " + value);
    for (const auto& e : f["evidence"]) out.push_back("    - " + e.get<std::string>());
    if (!core::json_as_text(f["hint"]).empty()) out.push_back("    hint: " + core::json_as_text(f["hint"]));
  }
  out.push_back("");
  out.push_back("> " + triage_disclaimer());
  return core::join(out, "\n") + "\n";
}

// ---- Operator facts ----

TriageFacts load_operator_facts(const fs::path& project_dir) {
  const fs::path path = project_dir / OPERATOR_FACTS_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  try {
    return TriageFacts::from_json(member(core::read_json_file(path), "facts"));
  } catch (const core::Error&) {
    // An unreadable file holds no facts; the next run that states facts rewrites it.
    return {};
  }
}

void save_operator_facts(const fs::path& project_dir, const TriageFacts& facts) {
  const fs::path path = project_dir / OPERATOR_FACTS_FILE;
  core::Json set = core::Json::object();
  for (const auto& f : TRIAGE_FACT_FIELDS) {
    if (!(facts.*f.member).is_null()) set[f.name] = facts.*f.member;
  }
  core::Json j = core::Json::object();
  j["schema_version"] = 1;
  j["updated"] = core::local_date_today();
  j["facts"] = std::move(set);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw core::SystemError("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  core::write_json_file(path, j);
  // The operator's statements decide the triage: each change of them is on the record.
  audit::record_event(project_dir, "citizenship.facts_set", OPERATOR_FACTS_FILE, core::Json{{"facts", j["facts"]}});
}

void apply_fact_setting(TriageFacts& facts, const std::string& setting) {
  size_t eq = setting.find('=');
  std::string name(core::trim(setting.substr(0, eq)));
  core::Json* field = facts.field(name);
  if (eq == std::string::npos || !field) {
    std::vector<std::string> names;
    for (const auto& f : TRIAGE_FACT_FIELDS) names.emplace_back(f.name);
    throw core::InvalidValue("--set wants FACT=true|false|unset with FACT one of: " + core::join(names, ", ") +
                             " (got " + core::quoted_literal(setting) + ")");
  }
  std::string value = core::lower_utf8(core::trim(setting.substr(eq + 1)));
  if (value == "true" || value == "yes") {
    *field = true;
  } else if (value == "false" || value == "no") {
    *field = false;
  } else if (value == "unset" || value == "null" || value.empty()) {
    *field = nullptr;
  } else {
    throw core::InvalidValue("--set " + name + ": value must be true, false or unset (got " +
                             core::quoted_literal(value) + ")");
  }
}

}  // namespace vesk::citizenship
