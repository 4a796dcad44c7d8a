#include "audit/commands.hpp"

#include "audit/audit.hpp"
#include "audit/record.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace vesk::audit {

namespace {

int verify_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::open(args.text("project"), args.vault_root());
  auto result = verify_log(project / vault::AUDIT_LOG);
  if (!result.ok) {
    std::cerr << result.error.value_or("verify failed") << "\n";
    return 1;
  }
  std::cout << "ok: " << result.events << " events\n";
  return 0;
}

// The --since value as the prefix every later time stamp compares at or above: a UTC date, or a date and time
// (a trailing "Z" or "+00:00" is dropped, since entries are stamped in UTC).
std::string since_prefix(const std::string& given) {
  static const core::Regex SINCE(R"(\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2})?)?(?:Z|\+00:00)?)");
  std::string text(core::trim(given));
  if (!SINCE.full_match(text)) {
    throw core::InvalidValue("invalid --since: '" + given + "' (use YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC)");
  }
  if (text.size() > 2 && text.back() == 'Z') text.pop_back();
  if (text.size() > 6 && text.ends_with("+00:00")) text.resize(text.size() - 6);
  return text;
}

// Older logs wrote a few events without the area's dot; they are read under today's names.
std::string current_event_name(std::string event) {
  if (event == "secret_reveal") return "secret.reveal";
  return event;
}

// An entry's event matches KIND when equal to it or within it as a dotted family ("truth" takes "truth.approve").
bool event_matches(const core::Json& entry, const std::string& kind) {
  std::string event = current_event_name(entry.contains("event") ? core::json_as_text(entry["event"]) : "");
  return event == kind || (event.size() > kind.size() && event.compare(0, kind.size(), kind) == 0 &&
                           event[kind.size()] == '.');
}

const char* const BASE_KEYS[] = {"ts", "actor", "event", "object", "prev_hash", "hash"};

bool is_base_key(const std::string& key) {
  for (const char* k : BASE_KEYS) {
    if (key == k) return true;
  }
  return false;
}

int log_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::open(args.text("project"), args.vault_root());
  std::optional<std::string> since;
  if (auto given = args.get("since"); given) since = since_prefix(*given);
  std::optional<std::string> kind = args.get("event");
  std::vector<core::Json> entries = read_log(project / vault::AUDIT_LOG);

  core::Json shown = core::Json::array();
  std::string table;
  for (size_t i = 0; i < entries.size(); ++i) {
    const core::Json& entry = entries[i];
    if (kind && !event_matches(entry, *kind)) continue;
    std::string ts = entry.contains("ts") ? core::json_as_text(entry["ts"]) : "";
    if (since && ts.substr(0, since->size()) < *since) continue;
    if (args.flag("json")) {
      shown.push_back(entry);
      continue;
    }
    auto text = [&](const char* key) { return entry.contains(key) ? core::json_as_text(entry[key]) : "-"; };
    std::string line = std::to_string(i + 1) + "  " + ts + "  " + text("actor") + "  " + text("event") + "  " +
                       text("object");
    for (const auto& [key, value] : entry.items()) {
      if (!is_base_key(key)) line += "  " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    table += line + "\n";
  }
  if (args.flag("json")) {
    std::cout << core::dump_json(shown);
  } else {
    std::cout << table;
  }
  return 0;
}

int repair_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::open(args.text("project"), args.vault_root());
  // Locked here without settling a journal first: a damaged log is what keeps a journal from completing.
  auto lock = vault::lock_project(project, vault::Recovery::skip);
  RepairResult result = repair_log(project / vault::AUDIT_LOG, actor_or_os_user(args.get("actor")));
  std::cout << "repaired: line " << result.line << " (" << result.bytes << " bytes) set aside in "
            << result.kept.string() << "; recorded as audit.repair\n";
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {
  group.command("verify", "verify hash-chained audit log")
      .option("--project", "project id")
      .required()
      .read_only()
      .handler(verify_cmd);
  group.command("log", "show the project's audit log: who did what, when")
      .option("--project", "project id")
      .required()
      .flag("--json", "print the entries as a JSON array, exactly as stored")
      .option("--event", "only entries of this kind, e.g. truth.approve; a family such as truth takes all truth.*")
      .metavar("KIND")
      .option("--since", "only entries at or after this UTC date or time (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])")
      .metavar("DATE")
      .example("vesk audit log --project case1")
      .example("vesk audit log --project case1 --event truth --since 2026-01-01")
      .read_only()
      .handler(log_cmd);
  group.command("repair", "set a damaged last entry aside beside the log and record the repair")
      .option("--project", "project id")
      .required()
      .option("--actor", "who repairs (default: the operating-system user)")
      .example("vesk audit repair --project case1")
      .read_only()  // takes the project's lock itself
      .handler(repair_cmd);
}

}  // namespace vesk::audit
