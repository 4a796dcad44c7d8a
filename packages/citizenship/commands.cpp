#include "citizenship/commands.hpp"

#include "citizenship/citizenship.hpp"
#include "citizenship/documents.hpp"
#include "citizenship/line_facts.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::citizenship {

namespace {

struct FactOption {
  const char* option;  // the --flag-… spelling; --no-flag-… is registered with it
  const char* dest;
  const char* field;
  const char* help;
  bool inverted;  // --flag-quarro-fail states that the test fails, so it sets the field to false
};

const std::array<FactOption, 18> FACT_OPTIONS = {{
    {"--flag-nat-before-birth", "flag_nat_before_birth", "ancestor_naturalized_before_next_birth",
     "ancestor naturalized before next generation birth", false},
    {"--flag-minor-issue", "flag_minor_issue", "next_gen_minor_at_naturalization",
     "next generation was a minor at parental naturalization", false},
    {"--flag-maternal-1948", "flag_maternal_1948", "maternal_child_born_before_1948",
     "maternal transmission with child born before 1948-01-01", false},
    {"--flag-quarro-fail", "flag_quarro_fail", "meets_quarro_parent_grandparent_exclusive_italian",
     "fails parent/grandparent exclusive-Italian admin test (alleged)", true},
    {"--flag-name-mismatch", "flag_name_mismatch", "severe_name_mismatch",
     "severe name/date mismatches across records", false},
    {"--flag-prefer-comune", "flag_prefer_comune", "prefer_comune_residency",
     "prefer comune residency admin path when otherwise eligible", false},
    {"--flag-bipolar-minor", "flag_bipolar_minor", "post_1992_bipolar_minor_issue",
     "soft-flag post-1992 bipolidi Minor Issue nuance (never auto-routes)", false},
    {"--flag-safe-harbor", "flag_safe_harbor", "pre_2025_clear_intent_claim",
     "soft-flag pre-2025 clear-intent / safe-harbor claim (never asserts eligibility)", false},
    {"--flag-quarro-court", "flag_quarro_court", "quarro_under_constitutional_review",
     "soft-flag Law 74/2025 under Constitutional review (no outcome prediction)", false},
    {"--flag-minor-sezioni", "flag_minor_sezioni", "minor_sezioni_unite_watch",
     "soft-flag Minor Issue Sezioni Unite calendar watch", false},
    {"--flag-appt-impossible", "flag_appt_impossible", "appointment_impossible_claim",
     "soft-flag appointment/filing practically impossible — evidence pack only", false},
    {"--flag-rome-central", "flag_rome_central", "abroad_applicant_long_horizon",
     "soft-flag a long horizon for an applicant abroad (reported central intake; dates in the legal data file)", false},
    {"--flag-nat-2yr-parent-gp", "flag_nat_2yr_parent_gp", "italian_parent_gp_residency_plan",
     "soft-flag art.9 2yr residency (parent/GP by birth) + lett.d storico research", false},
    {"--flag-comune-abis", "flag_comune_abis", "comune_abis_claim",
     "soft-flag a municipal a/a-bis claim (protocol or appointment by the cut-off)", false},
    {"--flag-beneficio-art4", "flag_beneficio_art4", "beneficio_art4_track",
     "soft-flag the art. 4 c. 1-bis declaration track (deadlines in the legal data file)", false},
    {"--flag-riacquisto", "flag_riacquisto", "riacquisto_window_claim",
     "soft-flag a reacquisition claim (window in the legal data file)", false},
    {"--flag-consular-abis", "flag_consular_abis", "consular_abis_claim",
     "soft-flag consular a/a-bis Prenot@Mi/section email (not Circ.26185 comune)", false},
    {"--flag-consular-cap", "flag_consular_cap", "consular_cap_watch",
     "soft-flag L.11/2026 consular annual intake cap through 2028", false},
}};

// The operator's facts for this run. A facts file wins over the switches; either states the facts anew. Without
// either, the facts recorded by an earlier run hold. --set then changes single facts. `stated` tells whether
// anything was said on this command line, so that it is recorded for the next run.
TriageFacts facts_from_args(const cli::Args& args, const fs::path& project_dir, bool& stated) {
  TriageFacts facts;
  stated = false;
  if (auto path = args.get("facts_json")) {
    core::Json value = core::parse_json(core::read_file(*path));
    if (!value.is_object()) throw core::InvalidValue("--facts-json must contain a JSON object");
    facts = TriageFacts::from_json(value);
    stated = true;
  } else {
    for (const auto& option : FACT_OPTIONS) {
      if (auto given = args.tristate(option.dest)) {
        *facts.field(option.field) = option.inverted ? !*given : *given;
        stated = true;
      }
    }
    if (!stated) facts = load_operator_facts(project_dir);
  }
  for (const auto& setting : args.list("set")) {
    apply_fact_setting(facts, setting);
    stated = true;
  }
  return facts;
}

// Pad to a width counted in characters, as the listing's columns are read on a terminal.
std::string pad(const std::string& text, size_t width) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    core::next_code_point(text, pos);
    ++count;
  }
  return count >= width ? text : text + std::string(width - count, ' ');
}

std::string row_text(const core::Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? "" : core::json_as_text(*it);
}

int checklist(const cli::Args& args) {
  const vault::Project project = vault::Project::open(args.text("project"), args.vault_root());
  const fs::path& project_dir = project.folder();
  bool stated = false;
  TriageFacts facts = facts_from_args(args, project_dir, stated);
  std::optional<std::string> pathway = args.get("pathway");
  if (pathway) parse_pathway(*pathway);
  ChecklistWrite written =
      write_citizenship_checklist(project, pathway, facts, args.flag("from_find"));
  if (stated) save_operator_facts(project_dir, facts);
  const core::Json& plan = written.plan;
  if (written.damaged_copy) {
    std::cerr << "citizenship checklist: " << written.json_path.string() << " could not be read (" << written.damage
              << "); kept it as " << written.damaged_copy->string() << " and wrote a fresh plan\n";
  }
  // The summary names a pathway, so it carries the disclaimer; open questions are counted beside the red flags
  // so that an unset deciding fact never reads as an all-clear.
  const core::Json& triage = plan["triage"];
  if (triage.contains("stale_warning")) std::cerr << "WARNING: " << row_text(triage, "stale_warning") << "\n";
  std::cerr << "citizenship checklist: pathway=" << row_text(triage, "pathway_summary")
            << " red_flags=" << triage["red_flags"].size() << " open_questions=" << triage["open_questions"].size()
            << " \u2192 " << written.markdown_path.string() << "\n"
            << "  json: " << written.json_path.string() << "\n"
            << "  " << row_text(triage, "disclaimer") << "\n";
  if (args.flag("json")) std::cout << core::dump_json(plan);
  return 0;
}

int pathways(const cli::Args& args) {
  core::Json all = list_pathways();
  if (args.flag("json")) {
    std::cout << core::dump_json(all);
    return 0;
  }
  for (const auto& p : all) {
    std::cout << pad(row_text(p, "id"), 24) << "  " << pad(row_text(p, "kind"), 14) << "  " << row_text(p, "title")
              << "\n";
  }
  return 0;
}

int status(const cli::Args& args) {
  // Empty values count as not given, so "--doc ''" is reported like a missing --doc.
  std::string doc = args.text("doc");
  std::string word = args.text("set");
  if (!doc.empty() && word.empty()) {
    std::cerr << "--doc requires --set <status>\n";
    return 1;
  }
  if (doc.empty() && !word.empty()) {
    std::cerr << "--set requires --doc <doc_id>\n";
    return 1;
  }
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  core::Json plan = !doc.empty() ? set_document_status(project, doc, word, args.text("note"))
                                 : apply_statuses_to_documents(load_citizenship_plan(project));
  if (args.flag("json")) {
    std::cout << core::dump_json(plan);
    return 0;
  }
  const core::Json& rows = plan["documents"];
  for (const auto& row : rows) {
    std::string state = row_text(row, "status");
    if (state.empty()) state = "identified";
    std::cout << pad(row_text(row, "doc_id"), 32) << "  " << pad(state, 18) << "  " << row_text(row, "title")
              << "\n";
  }
  return 0;
}

int applicant(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  truth::ApplicantRecord wanted;
  wanted.xref = args.text("xref");
  if (auto n = args.integer("line")) wanted.line = static_cast<int>(*n);
  wanted.via = args.text("via");
  if (wanted.line && !wanted.via.empty())
    throw core::InvalidValue("--line and --via choose the line two ways: give one");
  wanted.children = args.list("child");
  ProjectLines lines = record_applicant(project, wanted);
  std::cerr << "citizenship applicant: " << wanted.xref << " recorded for " << args.text("project") << "; line "
            << lines.chosen + 1 << " of " << lines.lines.size() << " \u2014 " << lines.how << "\n";
  const truth::LineResult& line = lines.lines[lines.chosen];
  if (args.flag("json")) {
    std::cout << core::dump_json(line_report(line));
  } else {
    std::cout << render_line_text(line);
  }
  return 0;
}

std::string no_applicant(const std::string& project) {
  return "no applicant recorded for " + project + " \u2014 run `vesk citizenship applicant --project " + project +
         " XREF` first";
}

int line(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::optional<ProjectLines> lines = project_lines(project, load_operator_facts(project.folder()));
  if (!lines) throw core::NotFound(no_applicant(args.text("project")));
  std::cerr << "citizenship line: line " << lines->chosen + 1 << " of " << lines->lines.size() << " \u2014 "
            << lines->how << "\n";
  const truth::LineResult& found = lines->lines[lines->chosen];
  if (args.flag("json")) {
    std::cout << core::dump_json(line_report(found));
  } else {
    std::cout << render_line_text(found);
  }
  return 0;
}

int lines(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  const TriageFacts operator_facts = load_operator_facts(project.folder());
  std::optional<ProjectLines> found = project_lines(project, operator_facts);
  if (!found) throw core::NotFound(no_applicant(args.text("project")));
  core::Json report = lines_report(*found, operator_facts);
  if (args.flag("json")) {
    std::cout << core::dump_json(report);
  } else {
    std::cout << render_lines_text(report);
  }
  return 0;
}


// ---- The document tracker and the client report ----

int doc_set(const cli::Args& args) {
  DocumentUpdate update;
  update.person = args.text("person");
  update.doc = args.text("doc");
  update.state = args.get("state");
  update.ref = args.get("ref");
  update.office = args.get("office");
  update.note = args.get("note");
  update.blob = args.get("blob");
  update.date = args.get("date");
  update.issued = args.get("issued");
  update.expires = args.get("expires");
  if (!update.state && !update.ref && !update.office && !update.note && !update.blob && !update.issued &&
      !update.expires) {
    throw core::InvalidValue("nothing to record: give --state, --ref, --office, --note, --blob, --issued or --expires");
  }
  core::Json row = set_tracked_document(vault::Project::at(args.text("project"), args.vault_root()), update);
  std::cerr << "citizenship doc: " << row_text(row, "person") << " " << row_text(row, "doc") << " ("
            << row_text(row, "doc_id") << ") " << row_text(row, "state") << "\n";
  if (args.flag("json")) std::cout << core::dump_json(row);
  return 0;
}

int doc_list(const cli::Args& args) {
  core::Json tracker = project_tracker(vault::Project::at(args.text("project"), args.vault_root()));
  if (args.flag("json")) {
    std::cout << core::dump_json(tracker);
    return 0;
  }
  for (const auto& person : tracker["progress"]) {
    std::cout << row_text(person, "name") << " (" << row_text(person, "person") << ", " << row_text(person, "role")
              << "): " << row_text(person, "done") << "/" << row_text(person, "total") << " ready or not needed";
    if (person["overdue"].get<int>() > 0) std::cout << ", " << row_text(person, "overdue") << " overdue";
    if (person["expired"].get<int>() > 0) std::cout << ", " << row_text(person, "expired") << " expired";
    std::cout << "\n";
    for (const auto& row : tracker["rows"]) {
      if (row["person"] != person["person"]) continue;
      std::string state = row_text(row, "state");
      std::string since = row["dates"].contains(state) ? row_text(row["dates"], state.c_str()) : "";
      std::cout << "  " << pad(row_text(row, "doc"), 15) << "  " << pad(row_text(row, "doc_id"), 22) << "  "
                << pad(state, 11) << "  " << pad(since, 10);
      if (!row_text(row, "ref").empty()) std::cout << "  ref " << row_text(row, "ref");
      if (row["overdue"] == true) std::cout << "  OVERDUE";
      if (row["expired"] == true) std::cout << "  EXPIRED " << row_text(row, "expires");
      if (row_text(row, "condition") == "if_deceased") std::cout << "  (if deceased)";
      std::cout << "\n";
    }
  }
  std::cout << "\n> " << triage_disclaimer() << "\n";
  return 0;
}

int report(const cli::Args& args) {
  std::optional<fs::path> output;
  if (auto given = args.get("output")) output = fs::path(*given);
  const std::string format = args.text("format");
  fs::path written = write_report(vault::Project::at(args.text("project"), args.vault_root()), args.text("lang"),
                                  format == "html" ? ReportFormat::html : ReportFormat::pdf, output);
  std::cerr << "citizenship report: " << written.string() << "\n";
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {

  auto& checklist_cmd = group.command("checklist", "write playbook/CITIZENSHIP.md + citizenship-plan.json");
  checklist_cmd.option("--project", "project id")
      .required()
      .option("--pathway", "force pathway ID (else soft triage / default JS_ADMIN_CONSULATE)")
      .choices(pathway_names())
      .flag("--from-find", "attach soft context from playbook/find-plan.json when present")
      .option("--facts-json", "optional JSON object of TriageFacts fields");
  for (const auto& option : FACT_OPTIONS) checklist_cmd.tristate(option.option, option.help);
  checklist_cmd
      .repeatable("--set",
                  "record one fact as FACT=true|false|unset (kept for later runs; wins over the tree's facts)")
      .metavar("FACT=VALUE")
      .flag("--json", "print plan JSON to stdout")
      .handler(checklist)
      .example("vesk citizenship checklist --project rossi-2026 --flag-minor-issue --from-find")
      .example("vesk citizenship checklist --project rossi-2026 --set ancestor_naturalized_before_next_birth=false");
  checklist_cmd.set_description(
      "Write playbook/CITIZENSHIP.md and citizenship-plan.json. With an applicant recorded (`citizenship applicant`), "
      "the facts the tree can answer are derived from the applicant's line, each with its evidence. Facts the "
      "operator states win over the tree's: --facts-json or the --flag-... switches state them anew, --set changes "
      "one; they are kept in the project and used again by a later run that states none.");

  group.command("applicant", "record the applicant (a person of the tree) and show the line to the Italian ancestor")
      .option("--project", "project id")
      .required()
      .positional("XREF", "the applicant's individual xref in truth.ged, e.g. @I6@")
      .integer("--line", "use line N of `citizenship lines` (kept in the project)")
      .option("--via", "use the line that runs through this person, e.g. @I12@ (kept in the project)")
      .repeatable("--child", "a minor child of the applicant to assess under art. 3-bis too (repeatable)")
      .metavar("XREF")
      .flag("--json", "print the line, the derived facts and the documents by person as JSON")
      .handler(applicant)
      .example("vesk citizenship applicant --project rossi-2026 @I6@")
      .example("vesk citizenship applicant --project rossi-2026 @I6@ --line 2");

  group.command("lines", "list every line from the applicant to an Italian-born ancestor, with its facts and pathway")
      .option("--project", "project id")
      .required()
      .flag("--json", "print JSON")
      .read_only()
      .handler(lines);

  group.command("line", "show the recorded applicant's line, the facts the tree gives and the documents by person")
      .option("--project", "project id")
      .required()
      .flag("--json", "print JSON")
      .read_only()
      .handler(line);

  group.command("pathways", "list pathway IDs").flag("--json", "print JSON").handler(pathways);

  group.command("status", "list or set per-document pack status (identified|requested|…)")
      .option("--project", "project id")
      .required()
      .option("--doc", "document id to update")
      .option("--set",
              "new status for --doc; legacy aliases: needed→identified, ordered→requested, filed|submitted→under_review")
      .choices(accepted_status_tokens())
      .option("--note", "optional status note")
      .default_value(std::string())
      .flag("--json", "print JSON")
      .handler(status)
      .example("vesk citizenship status --project rossi-2026 --doc US_BIRTH_LONG_FORM --set requested");

  // The document tracker and the client report.
  auto& doc = group.group("doc", "track each certificate of the applicant's line (person \u00d7 document)");
  doc.command("set", "record the state, request number, office, dates or scan of one certificate")
      .option("--project", "project id")
      .required()
      .option("--person", "the person's xref on the applicant's line, e.g. @I9@")
      .required()
      .option("--doc", "BIRTH, MARRIAGE, DEATH or NATURALISATION (or a catalogue id)")
      .required()
      .option("--state", "needed|requested|received|apostilled|translated|certified|ready|not_needed")
      .option("--ref", "the office's request or protocol number")
      .option("--office", "the office the request went to")
      .option("--note", "a note, kept with its date")
      .option("--blob", "the intake sha256 of the scan")
      .option("--date", "the day of the state change (default today), e.g. 2026-12-01")
      .option("--issued", "the issue date printed on the certificate")
      .option("--expires", "an expiry date the receiving office states")
      .flag("--json", "print the row as JSON")
      .handler(doc_set)
      .example("vesk citizenship doc set --project rossi-2026 --person @I9@ --doc BIRTH --state requested --ref 2026-1234");
  doc.command("list", "list the certificates of the line with their state, per person, overdue and expired ones marked")
      .option("--project", "project id")
      .required()
      .flag("--json", "print JSON")
      .read_only()
      .handler(doc_list);
  group.command("report", "write the client report (PDF or HTML): the line, each person's facts, the documents")
      .option("--project", "project id")
      .required()
      .option("--lang", "report language")
      .choices({"it", "en"})
      .default_value(std::string("en"))
      .option("--format", "pdf or html")
      .choices({"pdf", "html"})
      .default_value(std::string("pdf"))
      .option("--output", "where to write it (default: reports/ in the project)")
      .handler(report)
      .example("vesk citizenship report --project rossi-2026 --lang it");
}

}  // namespace vesk::citizenship
