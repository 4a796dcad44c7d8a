#include "citizenship/citizenship.hpp"

#include "citizenship/documents.hpp"
#include "citizenship/legal.hpp"
#include "citizenship/line_facts.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vesk::citizenship {

namespace {

constexpr const char* FIND_CONTEXT_NOTE =
    "From `vesk find plan` — use comune here when ordering *copie integrali*. Research scans ≠ filing-grade.";

// A JSON object read from a file, or nothing when the file is missing, unreadable, malformed or not an object.
std::optional<core::Json> read_object_leniently(const fs::path& path) {
  try {
    core::Json value = core::parse_json(core::read_file(path));
    if (value.is_object()) return value;
  } catch (const core::Error&) {
  }
  return std::nullopt;
}

// The stored plan as an object; nothing when there is no file; the reason when it exists but cannot be read.
struct StoredPlan {
  std::optional<core::Json> plan;
  std::optional<std::string> damage;
};

StoredPlan read_stored_plan(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  try {
    core::Json value = core::parse_json(core::read_file(path));
    if (value.is_object()) return {std::move(value), std::nullopt};
    return {std::nullopt, "not a JSON object"};
  } catch (const core::Error& e) {
    return {std::nullopt, e.what()};
  }
}

// Move a damaged plan to "<plan>.damaged-<UTC time>" (a counter added should that name be taken) and return
// the new path; never replaces a file.
fs::path keep_damaged(const fs::path& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path.filename().string() + ".damaged-" + stamp;
  for (int n = 1;; ++n) {
    const fs::path aside = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST || n >= 1000) {
      throw core::SystemError("cannot keep the damaged plan " + path.string() + " as " + aside.string() + ": " +
                              std::strerror(errno));
    }
  }
}

// The member's value when it is truthy, else an empty text: hand-written find plans use null, "" or 0 alike.
core::Json value_or_empty(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && core::is_truthy(*it)) return *it;
  return "";
}

}  // namespace

std::optional<core::Json> read_find_context(const fs::path& project_dir) {
  auto find_plan = read_object_leniently(project_dir / "playbook" / "find-plan.json");
  if (!find_plan) return std::nullopt;

  core::Json subjects = core::Json::array();
  auto listed = find_plan->find("subjects");
  if (listed != find_plan->end() && listed->is_array()) {
    for (const auto& subject : *listed) {
      if (!subject.is_object()) continue;
      core::Json person = core::Json::object();
      auto p = subject.find("person");
      if (p != subject.end() && core::is_truthy(*p)) {
        if (!p->is_object()) continue;
        person = *p;
      }
      core::Json place = value_or_empty(person, "comune_suggestion");
      if (!core::is_truthy(place)) place = value_or_empty(person, "place");
      core::Json kept = core::Json::object();
      kept["name"] = value_or_empty(person, "name");
      kept["place"] = place;
      kept["birth_year"] = person.contains("birth_year") ? person["birth_year"] : core::Json();
      kept["birth_date"] = value_or_empty(person, "birth_date");
      subjects.push_back(std::move(kept));
    }
  }

  core::Json context = core::Json::object();
  context["planned"] = find_plan->contains("planned") ? (*find_plan)["planned"] : core::Json();
  context["subject_count"] = subjects.size();
  context["subjects"] = std::move(subjects);
  context["note"] = FIND_CONTEXT_NOTE;
  return context;
}

core::Json build_citizenship_plan(const vault::Project& project, const std::optional<std::string>& pathway,
                                  const TriageFacts& facts, bool from_find) {
  const fs::path& dir = project.ensure();
  PlanPaths paths = plan_paths(project);

  // With an applicant recorded, the tree answers what it can on the line in use; the operator's facts still win.
  std::optional<ProjectLines> lines = project_lines(project, facts);
  std::optional<truth::LineResult> line;
  if (lines) line = lines->lines[lines->chosen];
  std::vector<DerivedFact> derived;
  TriageFacts in_force = facts;
  TriageFacts from_tree;
  if (line) {
    derived = derive_line_facts(*line);
    from_tree = facts_from_line(derived);
    in_force = merge_facts(from_tree, facts);
  }

  TriageResult triage = triage_pathway(in_force, pathway);
  core::Json documents = documents_for_pathway(triage.pathway, evidence_doc_ids_for_facts(in_force));

  core::Json plan = core::Json::object();
  plan["schema_version"] = 1;
  plan["project_id"] = project.id();
  plan["planned"] = core::local_date_today();
  plan["auto_merge"] = false;
  plan["auto_file"] = false;
  plan["confidence"] = "TENTATIVE";
  plan["legal_advice"] = false;
  plan["note"] = PLAN_NOTE;
  plan["client_note"] = LegalData::get().data().value("client_note", "");
  plan["pathway"] = pathway_meta(triage.pathway);
  plan["triage"] = triage.to_json();
  plan["court_glossary"] = court_glossary();
  plan["documents"] = std::move(documents);
  plan["stages"] = stages_for_pathway(triage.pathway);
  plan["document_status"] = core::Json::object();
  plan["paths"] = {{"playbook_dir", paths.playbook_dir.string()},
                   {"citizenship_plan_json", paths.plan_json.string()},
                   {"citizenship_md", paths.markdown.string()}};
  if (line) {
    plan["line"] = line->to_json();
    core::Json derived_json = core::Json::array();
    for (const auto& d : derived) derived_json.push_back(d.to_json());
    plan["derived_facts"] = std::move(derived_json);
    core::Json origin = core::Json::object();
    for (const auto& f : TRIAGE_FACT_FIELDS) {
      if (!(facts.*f.member).is_null()) {
        origin[f.name] = "operator";
      } else if (!(in_force.*f.member).is_null()) {
        origin[f.name] = "tree";
      }
    }
    plan["fact_origin"] = std::move(origin);
    // Where the operator overrides the tree, both values are kept so that every rendering shows the one in force.
    core::Json overrides = core::Json::object();
    for (const auto& f : TRIAGE_FACT_FIELDS) {
      if (!(facts.*f.member).is_null())
        overrides[f.name] = {{"operator", facts.*f.member}, {"tree", from_tree.*f.member}};
    }
    plan["fact_overrides"] = std::move(overrides);
    plan["lines"] = {{"count", lines->lines.size()},
                     {"chosen", lines->chosen + 1},
                     {"how_chosen", lines->how},
                     {"note", "see `vesk citizenship lines` for every line"}};
    core::Json children = core::Json::array();
    for (const auto& child : children_gates(project, facts)) {
      core::Json c = core::Json::object();
      c["xref"] = child.xref;
      c["name"] = child.name;
      c["gate"] = child.triage.gate.to_json(child.triage.facts);
      c["pathway_summary"] = child.triage.pathway_summary();
      core::Json codes = core::Json::array();
      for (const auto& flag : child.triage.red_flags) codes.push_back(flag.code);
      c["red_flags"] = std::move(codes);
      children.push_back(std::move(c));
    }
    if (!children.empty()) plan["children"] = std::move(children);
    plan["person_documents"] = person_documents(*line);
    // The certificates by person and country, with the tracker's state of each (`citizenship doc set`).
    core::Json tracker = project_tracker(project);
    core::Json certificates = core::Json::array();
    for (const auto& row : tracker["rows"]) {
      certificates.push_back({{"person", row["person"]},
                              {"name", row["name"]},
                              {"doc", row["doc"]},
                              {"doc_id", row["doc_id"]},
                              {"title", row["title"]},
                              {"state", row["state"]},
                              {"condition", row["condition"]},
                              {"overdue", row["overdue"]},
                              {"expired", row["expired"]}});
    }
    plan["certificates"] = {{"catalogue_as_of", tracker["catalogue_as_of"]},
                            {"rows", std::move(certificates)},
                            {"progress", tracker["progress"]}};
  }
  if (from_find) {
    if (auto context = read_find_context(dir)) plan["find_context"] = std::move(*context);
  }
  // Rows always carry their status fields, "identified" until the operator records another.
  return apply_statuses_to_documents(plan);
}

ChecklistWrite write_citizenship_checklist(const vault::Project& project, const std::optional<std::string>& pathway,
                                           const TriageFacts& facts, bool from_find) {
  PlanPaths paths = plan_paths(project);
  StoredPlan stored = read_stored_plan(paths.plan_json);
  const std::optional<core::Json>& old_plan = stored.plan;
  core::Json plan = build_citizenship_plan(project, pathway, facts, from_find);

  // A find plan deleted since the last run should not wipe the subjects the operator already saw.
  if (from_find && !plan.contains("find_context") && old_plan) {
    auto old_context = old_plan->find("find_context");
    if (old_context != old_plan->end() && old_context->is_object() && !old_context->empty()) {
      plan["find_context"] = *old_context;
    }
  }
  plan = preserve_document_status(plan, old_plan);
  ChecklistWrite written{paths.plan_json, paths.markdown, plan, std::nullopt, ""};
  if (stored.damage) {
    // The statuses the operator recorded live only in this file: it is kept, never silently replaced.
    written.damaged_copy = keep_damaged(paths.plan_json);
    written.damage = *stored.damage;
  }
  save_citizenship_files(paths, written.plan);
  return written;
}

}  // namespace vesk::citizenship
