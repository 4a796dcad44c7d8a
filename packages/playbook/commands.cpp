#include "playbook/commands.hpp"

#include "playbook/playbook.hpp"
#include "playbook/places.hpp"

#include "cli/cli.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::playbook {

namespace {

std::optional<std::vector<std::string>> portal_list(const cli::Args& args, std::string_view dest) {
  auto value = args.get(dest);
  if (!value) return std::nullopt;
  return split_comma_list(*value);
}

int playbook_plan(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  if (std::vector<std::string> add = args.list("add"); !add.empty()) {
    for (const auto& xref : add_planned_people(project, add)) std::cerr << "in the plan: " << xref << "\n";
  }
  std::vector<std::string> notes;
  std::vector<Task> tasks = plan_tasks(project, portal_list(args, "portals"), &notes);
  for (const auto& note : notes) std::cerr << note << "\n";
  std::vector<fs::path> paths = write_task_files(project, tasks);
  std::string folder = paths.empty() ? "(none)" : paths.front().parent_path().string();
  std::cerr << "planned " << tasks.size() << " tasks \u2192 " << folder << "\n";
  if (args.flag("json")) {
    core::Json out = core::Json::array();
    for (const auto& task : tasks) out.push_back(task.to_json());
    std::cout << core::dump_json(out);
  }
  return 0;
}

int playbook_run(const cli::Args& args) {
  const std::string mode = args.text("portals");
  if (!mode.empty() && mode != "cassette" && mode != "cassettes") {
    std::cerr << "error: only --portals cassette supported in M5 (live adapters are M6\u2013M9)\n";
    return 1;
  }
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::vector<Task> tasks = plan_tasks(project, portal_list(args, "only"));
  write_task_files(project, tasks);
  // A re-run that finds what an earlier one found points to that packet instead of landing a copy.
  std::vector<CassetteResult> results =
      run_cassettes(project, tasks, truth::OnIdentical::point_to_it);
  std::cout << "cassette run: " << results.size() << " evidence packets in inbox/evidence/\n";
  for (const auto& r : results) {
    std::cout << "  " << r.portal << " " << r.task_id << " \u2192 " << r.packet_path
              << (r.landed ? "" : " (already there; no copy landed)") << "\n";
  }
  return 0;
}

int find_plan(const cli::Args& args) {
  FindPlanFiles files = write_find_plan(vault::Project::at(args.text("project"), args.vault_root()));
  std::cerr << "find plan: " << files.plan["subjects"].size() << " subject(s) \u2192 " << files.md_path.string() << "\n"
            << "  json: " << files.json_path.string() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(files.plan);
  return 0;
}

int find_place_set(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  PlacePin pin = set_place_pin(project, args.text("place"), args.text("comune"), args.get("province"));
  std::cout << "\"" << pin.place << "\" \u2192 comune " << pin.comune.nome
            << (pin.comune.prov.empty() ? "" : " (" + pin.comune.prov + ")")
            << (pin.comune.cc.empty() ? " (not checked: no comuni list; run build/fetch_comuni)" : "") << "\n";
  return 0;
}

int find_place_show(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  const ComuneIndex index = place_index(project);
  PlaceVerdict verdict = index.judge(args.text("place"));
  if (args.flag("json")) {
    core::Json out = core::Json::object();
    out["place"] = args.text("place");
    out["reading"] = verdict.reading();
    out["italian"] = verdict.italian;
    out["country"] = verdict.country;
    out["comune"] = verdict.comune ? core::Json(verdict.comune->nome) : core::Json(nullptr);
    out["province"] = verdict.comune ? core::Json(verdict.comune->prov) : core::Json(nullptr);
    out["cc"] = verdict.comune ? core::Json(verdict.comune->cc) : core::Json(nullptr);
    out["frazione"] = verdict.frazione;
    out["pinned"] = verdict.pinned;
    std::cout << core::dump_json(out);
  } else {
    std::cout << args.text("place") << " \u2192 " << verdict.reading() << "\n";
  }
  return 0;
}

int find_open(const cli::Args& args) {
  std::string url = extract::open_research_url_in_browser(args.text("url"));
  if (args.flag("json")) {
    // One line, with the ", " and ": " separators of the usual compact form.
    // The browser already has the URL, so printing must not fail on bytes that are not UTF-8.
    std::string quoted = core::Json(extract::decode_utf8_lossy(url)).dump(-1, ' ', true);
    std::cout << "{\"ok\": true, \"url\": " << quoted << "}\n";
  } else {
    std::cout << url << "\n";
  }
  return 0;
}

}  // namespace

void register_playbook_commands(cli::Command& group) {
  group.command("plan", "emit task.json graph (no portal calls)")
      .option("--project", "project id")
      .required()
      .option("--portals", "comma list: fs,antenati,ancestry,htr (default all)")
      .flag("--json", "print the tasks as JSON")
      .repeatable("--add", "also plan this person of the tree (kept in the project for later plans)")
      .handler(playbook_plan);
  group.command("run", "run cassette stubs \u2192 HUMAN_GATE evidence (never writes truth.ged)")
      .option("--project", "project id")
      .required()
      .option("--portals", "must be 'cassette' in M5")
      .default_value(std::string("cassette"))
      .option("--only", "optional comma portal filter for cassette subset")
      .handler(playbook_run);
}

void register_find_commands(cli::Command& group) {
  auto& plan = group.command("plan", "parse intake text \u2192 playbook/FIND.md + find-plan.json");
  plan.option("--project", "project id")
      .required()
      .flag("--json", "print plan JSON to stdout")
      .handler(find_plan)
      .example("vesk citizenship applicant --project rossi-2026 @I6@ && vesk find plan --project rossi-2026");
  plan.set_description(
      "Write playbook/FIND.md and find-plan.json. Subjects come from the applicant's line in the tree (recorded "
      "with `vesk citizenship applicant`; the Italian-born ancestor first, other NAME lines as aliases) and from "
      "text intake notes, which add their own subjects.\n\n"
      "Accepted note forms:\n"
      "  labelled lines:  Subject: Maria Rossi / Born: 12 March 1901 / Comune: Calitri (AV)\n"
      "                   (also Name:, Place:, Town:, Birth place:, Year:, Birth year:)\n"
      "  English prose:   Maria Rossi was born 12 March 1901 in Calitri\n"
      "                   Maria Rossi, born in Calitri on March 12, 1901\n"
      "  Italian prose:   Maria Rossi nata il 12 marzo 1901 a Calitri\n"
      "                   Maria Rossi \u00e8 nata a Calitri nel 1901\n"
      "  dates:           12 March 1901, March 12, 1901, 12 marzo 1901, 12/03/1901 or a year\n"
      "  other spellings: Known as: Mark Rossi  (or Detto:) adds an alias, not a second subject\n\n"
      "In prose, a name is two to five capitalised words before the verb, and the place runs to the end of the "
      "sentence.");
  auto& place = group.group("place", "how place texts are read (comune, frazione, country)");
  place.command("set", "read a place text as this comune from now on (kept in the project, audited)")
      .option("--project", "project id")
      .required()
      .positional("place", "the place text, or one comma part of it (\"San Trovaso di Preganziol\")")
      .positional("comune", "the comune it belongs to (\"Preganziol\")")
      .option("--province", "province code, when comuni of that name are in several provinces")
      .handler(find_place_set);
  place.command("show", "show how a place text is read")
      .option("--project", "project id")
      .required()
      .positional("place", "the place text")
      .flag("--json", "print the reading as JSON")
      .read_only()
      .handler(find_place_show);
  group.command("open", "open one allowlisted research HTTPS URL in the system browser")
      .option("--url", "https:// URL (research host allowlist)")
      .required()
      .flag("--json", "print {\"ok\": true, \"url\": ...}")
      .handler(find_open);
}

}  // namespace vesk::playbook
