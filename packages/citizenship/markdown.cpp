#include "citizenship/citizenship.hpp"

#include "citizenship/legal.hpp"

#include "core/text.hpp"

namespace vesk::citizenship {

namespace {

// Hand-edited plans may lack any key or hold the wrong kind of value: every read below tolerates that,
// and a missing value renders as an empty text.
const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::string text(const core::Json& object, const char* key) { return core::json_as_text(member(object, key)); }

// The member when it is an array, else an empty one.
const core::Json& list(const core::Json& object, const char* key) {
  static const core::Json empty = core::Json::array();
  const core::Json& value = member(object, key);
  return value.is_array() ? value : empty;
}

const core::Json& list_of(const core::Json& value) {
  static const core::Json empty = core::Json::array();
  return value.is_array() ? value : empty;
}

// The member's text when it is truthy, else the fallback.
std::string text_or(const core::Json& object, const char* key, const std::string& fallback) {
  const core::Json& value = member(object, key);
  return core::is_truthy(value) ? core::json_as_text(value) : fallback;
}

void render_head(std::vector<std::string>& out, const core::Json& plan) {
  out.push_back("# Citizenship checklist — `" + text(plan, "project_id") + "`");
  out.push_back("");
  out.push_back("Planned: " + text(plan, "planned") +
                " · confidence: **TENTATIVE** · auto_merge: false · auto_file: false · legal_advice: false");
  out.push_back("");
  // The operator's note carries internal labels; the client reads the legal data file's note.
  std::string note = text(plan, "client_note");
  if (note.empty()) note = LegalData::get().data().value("client_note", "");
  out.push_back(note);
  out.push_back("");
  const core::Json& triage = member(plan, "triage");
  std::string disclaimer = text(triage, "disclaimer");
  if (disclaimer.empty()) disclaimer = triage_disclaimer();
  out.push_back("> " + disclaimer);
  out.push_back("");
  std::string stale = text(triage, "stale_warning");
  if (stale.empty()) {
    if (auto warning = legal_stale_warning()) stale = *warning;
  }
  if (!stale.empty()) {
    out.push_back("> **Warning:** " + stale);
    out.push_back("");
  }
}

// "Law 91/1992 art. 3-bis c. 1 (2025-05-23), read at … on …" per source, unconfirmed ones said so.
void render_sources(std::vector<std::string>& out, const core::Json& sources, const std::string& indent) {
  for (const auto& s : list_of(sources)) {
    std::string line = indent + "- Source: " + text(s, "law") + ", " + text(s, "article") + " (" + text(s, "date") +
                       "); read at " + text(s, "read_at") + " on " + text(s, "read_on");
    if (!core::is_truthy(member(s, "confirmed"))) line += " \u2014 **unconfirmed**: " + text(s, "statement");
    out.push_back(line);
  }
}

std::string yes_no(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_null()) return "unknown";
  return core::json_as_text(value);
}

void render_gate(std::vector<std::string>& out, const core::Json& triage) {
  const core::Json& gate = member(triage, "gate");
  if (!gate.is_object()) return;
  out.push_back("## Art. 3-bis");
  out.push_back("");
  out.push_back("**" + text(gate, "summary") + "**");
  out.push_back("");
  for (const auto& f : list_of(member(gate, "facts"))) {
    out.push_back("- " + text(f, "label") + ": " + yes_no(member(f, "value")));
  }
  out.push_back("");
  if (text(gate, "state") == "unset" || text(gate, "state") == "closed") {
    out.push_back("- Exception (c): " + text(gate, "documents_for_c"));
    out.push_back("- Exception (d): " + text(gate, "documents_for_d"));
    out.push_back("");
  }
}

void render_open_questions(std::vector<std::string>& out, const core::Json& triage) {
  const core::Json& questions = list_of(member(triage, "open_questions"));
  if (questions.empty()) return;
  out.push_back("## Open questions");
  out.push_back("");
  out.push_back("Each of these can change the route; none of them is taken as settled.");
  out.push_back("");
  for (const auto& q : questions) out.push_back("- " + text(q, "question"));
  out.push_back("");
}

void render_pathway(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& pathway = member(plan, "pathway");
  out.push_back("## Pathway");
  out.push_back("");
  out.push_back("- **ID:** `" + text(pathway, "id") + "`");
  out.push_back("- **Title:** " + text(pathway, "title"));
  out.push_back("- **Venue:** " + text(pathway, "venue"));
  const core::Json& route = member(member(plan, "triage"), "route");
  if (route.is_object() && !text(route, "title").empty()) {
    out.push_back("- **Route:** " + text(route, "title") + " \u2014 " + text(route, "detail"));
    render_sources(out, member(route, "sources"), "  ");
  }
  out.push_back("");
}

void render_find_context(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& context = member(plan, "find_context");
  const core::Json& subjects = list(context, "subjects");
  if (subjects.empty()) return;
  out.push_back("## From Find plan");
  out.push_back("");
  out.push_back(text(context, "note"));
  out.push_back("");
  for (const auto& subject : subjects) {
    std::string year = text_or(subject, "birth_date", text_or(subject, "birth_year", "?"));
    out.push_back("- **" + text_or(subject, "name", "?") + "** — place `" + text_or(subject, "place", "?") +
                  "` · year `" + year + "`");
  }
  out.push_back("");
}

void render_red_flags(std::vector<std::string>& out, const core::Json& triage) {
  const core::Json& flags = list(triage, "red_flags");
  if (flags.empty()) return;
  out.push_back("## Red flags");
  out.push_back("");
  for (const auto& flag : flags) {
    out.push_back("- **" + text(flag, "title") + "**");
    out.push_back("  - " + text(flag, "detail"));
    render_sources(out, member(flag, "sources"), "  ");
  }
  out.push_back("");
  if (core::is_truthy(member(triage, "admin_halt"))) {
    out.push_back("An administrative filing is not suggested while these flags stand.");
    out.push_back("");
  }
}

void render_soft_flags(std::vector<std::string>& out, const core::Json& triage) {
  const core::Json& flags = list(triage, "soft_flags");
  if (flags.empty()) return;
  out.push_back("## Research notes");
  out.push_back("");
  for (const auto& flag : flags) {
    out.push_back("- **" + text(flag, "title") + "**");
    out.push_back("  - " + text(flag, "detail"));
    render_sources(out, member(flag, "sources"), "  ");
    const core::Json& ids = list(flag, "evidence_doc_ids");
    if (!ids.empty()) {
      std::vector<std::string> quoted;
      for (const auto& id : ids) quoted.push_back("`" + core::json_as_text(id) + "`");
      out.push_back("  - Evidence docs: " + core::join(quoted, ", "));
    }
  }
  out.push_back("");
}

void render_glossary(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& entries = list(plan, "court_glossary");
  if (entries.empty()) return;
  out.push_back("## Court glossary");
  out.push_back("");
  for (const auto& entry : entries) out.push_back("- **" + text(entry, "body") + "** — " + text(entry, "role"));
  out.push_back("");
}

std::string row_status(const core::Json& row) { return text_or(row, "status", "identified"); }

void render_documents(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& rows = list(plan, "documents");
  out.push_back("## Documents");
  out.push_back("");
  out.push_back("| ID | Status | Req | Apostille | Translation | Filing-grade |");
  out.push_back("|----|--------|-----|-----------|-------------|--------------|");
  for (const auto& row : rows) {
    out.push_back("| `" + text(row, "doc_id") + "` | " + row_status(row) + " | " + text(row, "requirement") + " | " +
                  (core::is_truthy(member(row, "apostille")) ? "yes" : "—") + " | " + text(row, "translation") +
                  " | " + (core::is_truthy(member(row, "filing_grade")) ? "yes" : "research only") + " |");
  }
  out.push_back("");
  for (const auto& row : rows) {
    out.push_back("### `" + text(row, "doc_id") + "` — " + text(row, "title"));
    out.push_back("");
    out.push_back("- Status: **" + row_status(row) + "**");
    if (std::string note = text(row, "status_note"); !note.empty()) out.push_back("- Status note: " + note);
    if (std::string updated = text(row, "status_updated"); !updated.empty()) {
      out.push_back("- Status updated: " + updated);
    }
    out.push_back("- Purpose: " + text(row, "purpose"));
    out.push_back("- Issuing: " + text(row, "issuing"));
    if (std::string note = text(row, "note"); !note.empty()) out.push_back("- Note: " + note);
    out.push_back("");
  }
}

void render_stages(std::vector<std::string>& out, const core::Json& plan) {
  out.push_back("## Stages");
  out.push_back("");
  for (const auto& stage : list(plan, "stages")) {
    out.push_back(text(stage, "step") + ". **" + text(stage, "title") + "**");
    for (const auto& action : list(stage, "actions")) out.push_back("   - " + core::json_as_text(action));
    out.push_back("   - Done when: " + text(stage, "done_when"));
    for (const auto& mode : list(stage, "failure_modes"))
      out.push_back("   - Failure mode: " + core::json_as_text(mode));
  }
  out.push_back("");
}

void render_closing(std::vector<std::string>& out, const core::Json& plan) {
  std::string disclaimer = text(member(plan, "triage"), "disclaimer");
  if (disclaimer.empty()) disclaimer = triage_disclaimer();
  out.push_back("---");
  out.push_back("");
  out.push_back("> " + disclaimer);
  out.push_back("");
}

// The certificates chosen by the country of each event, with the tracker's state, person by person.
void render_certificates(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& certificates = member(plan, "certificates");
  if (!certificates.is_object()) return;
  out.push_back("## Certificates by person and country");
  out.push_back("");
  out.push_back("Catalogue as of " + text(certificates, "catalogue_as_of") +
                ". Set a state with `vesk citizenship doc set --person XREF --doc KIND --state STATE`.");
  out.push_back("");
  for (const auto& person : list(certificates, "progress")) {
    std::string head = "- **" + text_or(person, "name", "?") + "** (`" + text(person, "person") + "`): " +
                       text(person, "done") + "/" + text(person, "total") + " ready or not needed";
    if (core::is_truthy(member(person, "overdue"))) head += ", " + text(person, "overdue") + " overdue";
    if (core::is_truthy(member(person, "expired"))) head += ", " + text(person, "expired") + " expired";
    out.push_back(head);
    for (const auto& row : list(certificates, "rows")) {
      if (text(row, "person") != text(person, "person")) continue;
      std::string line = "  - " + text(row, "doc") + " `" + text(row, "doc_id") + "` " + text(row, "title") + " \u2014 " +
                         text(row, "state");
      if (text(row, "condition") == "if_deceased") line += " (if deceased)";
      if (core::is_truthy(member(row, "overdue"))) line += " **OVERDUE**";
      if (core::is_truthy(member(row, "expired"))) line += " **EXPIRED**";
      out.push_back(line);
    }
  }
  out.push_back("");
}

// The applicant's line, the facts the tree gave and the certificates person by person (only with an applicant).
void render_line(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& line = member(plan, "line");
  if (!line.is_object()) return;
  out.push_back("## Line from the applicant");
  out.push_back("");
  const core::Json& lines = member(plan, "lines");
  if (lines.is_object() && core::is_truthy(member(lines, "count"))) {
    out.push_back("Line " + text(lines, "chosen") + " of " + text(lines, "count") + " (" + text(lines, "how_chosen") +
                  ").");
    out.push_back("");
  }
  if (!core::is_truthy(member(line, "italian_ancestor_found"))) {
    out.push_back("No ancestor born in Italy was found in the tree for `" + text(line, "applicant") + "`.");
    out.push_back("");
  }
  for (const auto& person : list(line, "people")) {
    out.push_back("- **" + text_or(person, "name", "?") + "** (`" + text(person, "xref") + "`)" +
                  (core::is_truthy(member(person, "born_in_italy")) ? " — born in Italy" : ""));
    for (const char* kind : {"birth", "marriage", "naturalization", "emigration", "death"}) {
      const core::Json& event = member(person, kind);
      if (!event.is_object()) continue;
      out.push_back(std::string("  - ") + kind + ": " + text_or(event, "date", "?") + " · " +
                    text_or(event, "place", "?"));
    }
    std::vector<std::string> missing;
    for (const auto& m : list(person, "missing")) missing.push_back(core::json_as_text(m));
    if (!missing.empty()) out.push_back("  - Missing in the tree: " + core::join(missing, ", "));
  }
  out.push_back("");
  out.push_back("## Facts from the tree");
  out.push_back("");
  const core::Json& overrides = member(plan, "fact_overrides");
  for (const auto& fact : list(plan, "derived_facts")) {
    const core::Json& value = member(fact, "value");
    std::string shown = value.is_null() ? "unknown" : core::json_as_text(value);
    std::string field = text(fact, "triage_field");
    // The value in force is the operator's where one was given; the tree's answer is kept beside it.
    const core::Json& given = field.empty() ? core::Json() : member(overrides, field.c_str());
    if (given.is_object()) {
      shown = core::json_as_text(member(given, "operator")) + " (stated; the tree gives: " + shown + ")";
    }
    out.push_back("- **" + text(fact, "fact") + "**: " + shown);
    for (const auto& e : list(fact, "evidence")) out.push_back("  - " + core::json_as_text(e));
    if (!text(fact, "hint").empty()) out.push_back("  - Hint: " + text(fact, "hint"));
  }
  out.push_back("");
  out.push_back("## Documents by person");
  out.push_back("");
  for (const auto& person : list(plan, "person_documents")) {
    out.push_back("### " + text_or(person, "name", "?") + " (`" + text(person, "xref") + "`, " +
                  text(person, "role") + ")");
    out.push_back("");
    for (const auto& doc : list(person, "documents")) {
      std::string state = core::is_truthy(member(doc, "in_tree")) ? "in tree: " + text_or(doc, "date", "?") + " · " +
                                                                         text_or(doc, "place", "?")
                                                                   : "not in the tree";
      std::vector<std::string> cited;
      for (const auto& c : list(doc, "cited")) cited.push_back(core::json_as_text(c));
      out.push_back("- " + text(doc, "event") + " — " + text(doc, "document") + " (" + state + "; cited: " +
                    (cited.empty() ? std::string("none") : core::join(cited, "; ")) + ")");
    }
    out.push_back("");
  }
  render_certificates(out, plan);
}

// The minor children the operator added, each with its own art. 3-bis state.
void render_children(std::vector<std::string>& out, const core::Json& plan) {
  const core::Json& children = list(plan, "children");
  if (children.empty()) return;
  out.push_back("## Children");
  out.push_back("");
  for (const auto& c : children) {
    out.push_back("- **" + text_or(c, "name", "?") + "** (`" + text(c, "xref") + "`): " +
                  text(member(c, "gate"), "summary"));
  }
  out.push_back("");
}

}  // namespace

std::string render_citizenship_markdown(const core::Json& plan) {
  std::vector<std::string> lines;
  const core::Json& triage = member(plan, "triage");
  render_head(lines, plan);
  render_pathway(lines, plan);
  render_gate(lines, triage);
  render_open_questions(lines, triage);
  render_line(lines, plan);
  render_children(lines, plan);
  render_find_context(lines, plan);
  render_red_flags(lines, triage);
  render_soft_flags(lines, triage);
  render_glossary(lines, plan);
  render_documents(lines, plan);
  render_stages(lines, plan);
  render_closing(lines, plan);
  // The last line is empty, so joining leaves exactly one line feed at the end.
  return core::join(lines, "\n");
}

}  // namespace vesk::citizenship
