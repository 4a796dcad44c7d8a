#pragma once

#include "citizenship/citizenship.hpp"
#include "core/json.hpp"
#include "truth/lineage.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the tree says about a case: the applicant's line to the Italian-born ancestor, the triage facts that
// line can answer (each with the tree lines it rests on), and the certificates each person of the line needs.
namespace vesk::citizenship {

// One fact the tree answers, or leaves open (value null).
struct DerivedFact {
  std::string name;          // the fact shown to the operator
  std::string triage_field;  // the TriageFacts field it sets, or empty when it only informs
  core::Json value;          // true, false, a number, or null when the tree cannot answer
  std::vector<std::string> evidence;
  std::string hint;

  core::Json to_json() const;
};

// The derived facts of a line, in a fixed order.
std::vector<DerivedFact> derive_line_facts(const truth::LineResult& line);

// The triage facts the derived ones set (only values the tree answered).
TriageFacts facts_from_line(const std::vector<DerivedFact>& derived);

// The facts in force: each field of the operator's facts that is set wins over the tree's.
TriageFacts merge_facts(const TriageFacts& from_tree, const TriageFacts& operator_facts);

// One object per person of the line: xref, name, role and the documents with what the tree cites for each.
core::Json person_documents(const truth::LineResult& line);

// Every line of a project's applicant and the one in use, with how it was chosen.
struct ProjectLines {
  truth::ApplicantRecord applicant;
  std::vector<truth::LineResult> lines;  // at least one: the applicant alone when no Italian-born ancestor is found
  size_t chosen = 0;
  std::string how;  // "chosen by the operator (--line 2)", "default: the line with the fewest open questions", …
};

// The lines of the recorded applicant, the operator's choice (--line, --via) or else the line with the fewest
// open questions under the operator's facts; nothing when no applicant is recorded.
std::optional<ProjectLines> project_lines(const vault::Project& project, const TriageFacts& operator_facts);

// The line in use of a project's recorded applicant, or nothing when no applicant is recorded.
std::optional<truth::LineResult> project_line(const vault::Project& project);

// Record the applicant (an individual of the project's tree), with the chosen line and the minor children the
// operator adds, after checking them against the tree; return the lines.
ProjectLines record_applicant(const vault::Project& project, const truth::ApplicantRecord& record);

// The art. 3-bis gate of a minor child the operator added, from the child's own place in the tree.
struct ChildGate {
  std::string xref;
  std::string name;
  std::vector<DerivedFact> derived;
  TriageResult triage;
};
std::vector<ChildGate> children_gates(const vault::Project& project, const TriageFacts& operator_facts);

// The line, the derived facts and the documents by person as one JSON object, with the disclaimer.
core::Json line_report(const truth::LineResult& line);

// Every line with its generations, facts, pathway and open questions, with the disclaimer.
core::Json lines_report(const ProjectLines& lines, const TriageFacts& operator_facts);

// The same for a terminal.
std::string render_line_text(const truth::LineResult& line);
std::string render_lines_text(const core::Json& lines_report);

// ---- The operator's facts, kept in the project between checklist runs ----

inline constexpr const char* OPERATOR_FACTS_FILE = "playbook/citizenship-facts.json";

// The stored facts; none set when there is no usable file.
TriageFacts load_operator_facts(const std::filesystem::path& project_dir);

// Write the facts atomically.
void save_operator_facts(const std::filesystem::path& project_dir, const TriageFacts& facts);

// Apply one "field=value" setting (value true/false/yes/no, or unset to forget the field).
void apply_fact_setting(TriageFacts& facts, const std::string& setting);

}  // namespace vesk::citizenship
