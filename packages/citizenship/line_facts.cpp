#include "citizenship/line_facts.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "extract/extract.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <system_error>

namespace vesk::citizenship {

namespace {

using truth::DateSpan;
using truth::LineEvent;
using truth::LinePerson;
using truth::LineResult;

// Italy lowered the age of majority from 21 to 18 on 10 March 1975.
constexpr long MAJORITY_CHANGE = 19750310;
const DateSpan FIRST_OF_1948 = truth::parse_gedcom_date("1 JAN 1948");

std::string who(const LinePerson& p) { return (p.name.empty() ? std::string("?") : p.name) + " (" + p.xref + ")"; }

std::string event_text(const LinePerson& p, const LineEvent& e) {
  std::string text = who(p) + " " + e.kind + ": " + (e.date.text.empty() ? "date not in the tree" : e.date.text);
  if (!e.place.empty()) text += ", " + e.place;
  text += " [" + e.tag + "]";
  return text;
}

// The span of the day a person born within `birth` reaches `years` of age.
DateSpan coming_of_age(const DateSpan& birth, int years) {
  DateSpan span;
  if (birth.earliest) span.earliest = *birth.earliest + years * 10000L;
  if (birth.latest) span.latest = *birth.latest + years * 10000L;
  return span;
}

DerivedFact naturalized_before_birth(const LineResult& line) {
  DerivedFact fact{"ancestor_naturalized_before_next_birth", "ancestor_naturalized_before_next_birth", nullptr, {}, ""};
  if (!line.italian_ancestor_found) {
    fact.hint = "no Italian-born ancestor found in the tree";
    return fact;
  }
  // Any link broken by a naturalisation before the next birth breaks the line; the Italian-born ancestor's own
  // naturalisation decides the answer when no link is seen broken.
  for (size_t i = line.people.size() - 1; i >= 1; --i) {
    const LinePerson& parent = line.people[i];
    const LinePerson& child = line.people[i - 1];
    if (!parent.naturalization || !child.birth) continue;
    if (surely_before(parent.naturalization->date, child.birth->date) == true) {
      fact.value = true;
      fact.evidence = {event_text(parent, *parent.naturalization), event_text(child, *child.birth)};
      return fact;
    }
  }
  const LinePerson& ancestor = line.people.back();
  const LinePerson& next = line.people[line.people.size() - 2];
  if (!ancestor.naturalization) {
    fact.hint = "the tree holds no naturalisation for " + who(ancestor) +
                "; look for naturalisation records or proof of their absence";
    return fact;
  }
  fact.evidence.push_back(event_text(ancestor, *ancestor.naturalization));
  if (!next.birth) {
    fact.hint = "the tree holds no birth for " + who(next);
    return fact;
  }
  fact.evidence.push_back(event_text(next, *next.birth));
  if (surely_before(ancestor.naturalization->date, next.birth->date) == false) {
    fact.value = false;
  } else {
    fact.hint = "the dates do not tell which came first";
  }
  return fact;
}

DerivedFact minor_at_naturalization(const LineResult& line) {
  DerivedFact fact{"next_gen_minor_at_naturalization", "next_gen_minor_at_naturalization", nullptr, {}, ""};
  fact.hint = "age of majority then: 21 before 10 March 1975, 18 from that day (research hint only)";
  if (!line.italian_ancestor_found) return fact;
  const LinePerson& ancestor = line.people.back();
  const LinePerson& next = line.people[line.people.size() - 2];
  if (!ancestor.naturalization || !next.birth) return fact;
  const DateSpan& nat = ancestor.naturalization->date;
  const DateSpan& birth = next.birth->date;
  fact.evidence = {event_text(ancestor, *ancestor.naturalization), event_text(next, *next.birth)};
  // Only a naturalisation after the birth can find the child a minor.
  if (surely_before(birth, nat) != true) return fact;
  int majority = nat.latest && *nat.latest < MAJORITY_CHANGE ? 21 : nat.earliest && *nat.earliest >= MAJORITY_CHANGE ? 18 : 0;
  if (majority == 0) return fact;
  fact.hint = "age of majority at the naturalisation: " + std::to_string(majority) + " (research hint only)";
  auto minor = surely_before(nat, coming_of_age(birth, majority));
  if (minor) fact.value = *minor;
  return fact;
}

DerivedFact maternal_before_1948(const LineResult& line) {
  DerivedFact fact{"maternal_child_born_before_1948", "maternal_child_born_before_1948", nullptr, {}, ""};
  if (!line.italian_ancestor_found) return fact;
  bool all_known = true;
  for (size_t i = 1; i < line.people.size(); ++i) {
    const LinePerson& parent = line.people[i];
    const LinePerson& child = line.people[i - 1];
    if (parent.sex == "M") continue;
    if (parent.sex != "F" || !child.birth) {
      all_known = false;
      continue;
    }
    auto before = surely_before(child.birth->date, FIRST_OF_1948);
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
    fact.evidence.push_back("every link passes through a father, or through a mother to a child born from 1948");
  }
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
      fact.evidence.push_back((f.name.empty() ? std::string("?") : f.name) + " (" + f.xref + ") " +
                              (f.generation == 1 ? "parent" : "grandparent") + " born " + f.birth_place);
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
  std::vector<DerivedFact> facts = {naturalized_before_birth(line), minor_at_naturalization(line),
                                    maternal_before_1948(line), parent_grandparent_born_in_italy(line)};
  // Only a tree showing no parent or grandparent born in Italy says something about the generational test.
  DerivedFact quarro{"meets_quarro_parent_grandparent_exclusive_italian",
                     "meets_quarro_parent_grandparent_exclusive_italian", nullptr, {}, ""};
  if (facts[3].value == false) {
    quarro.value = false;
    quarro.evidence = facts[3].evidence;
  } else {
    quarro.hint = "the tree cannot tell who held only Italian citizenship";
  }
  facts.push_back(std::move(quarro));
  facts.push_back(generations(line));
  return facts;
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

}  // namespace

std::optional<LineResult> project_line(const vault::Project& project) {
  const fs::path& dir = project.ensure();
  auto applicant = truth::load_applicant(dir);
  if (!applicant) return std::nullopt;
  const truth::ComuneIndex index = place_index();
  return truth::find_line(truth::truth_ged_path(project), applicant->xref, index.italian_test());
}

LineResult record_applicant(const vault::Project& project, const std::string& xref) {
  const fs::path& dir = project.ensure();
  fs::path tree = truth::truth_ged_path(project);
  std::error_code ec;
  if (!fs::exists(tree, ec)) {
    throw core::NotFound("no tree in project " + project.id() + " \u2014 import one with `vesk truth import`");
  }
  const truth::ComuneIndex index = place_index();
  LineResult line = truth::find_line(tree, xref, index.italian_test());
  if (!line.applicant_found) throw core::NotFound("no individual " + xref + " in the tree of " + project.id());
  truth::save_applicant(dir, {xref, core::local_date_today()});
  return line;
}

core::Json line_report(const LineResult& line) {
  core::Json j = core::Json::object();
  j["line"] = line.to_json();
  core::Json facts = core::Json::array();
  for (const auto& f : derive_line_facts(line)) facts.push_back(f.to_json());
  j["derived_facts"] = std::move(facts);
  j["person_documents"] = person_documents(line);
  j["disclaimer"] = TRIAGE_DISCLAIMER;
  return j;
}

std::string render_line_text(const LineResult& line) {
  core::Json report = line_report(line);
  std::vector<std::string> out;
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
  out.push_back(std::string("> ") + TRIAGE_DISCLAIMER);
  return core::join(out, "\n") + "\n";
}

// ---- Operator facts ----

TriageFacts load_operator_facts(const fs::path& project_dir) {
  const fs::path path = project_dir / OPERATOR_FACTS_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  try {
    return TriageFacts::from_json(member(core::read_json_file(path), "facts"));
  } catch (const std::exception&) {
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
