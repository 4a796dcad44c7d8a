#include "status/status.hpp"

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "citizenship/citizenship.hpp"
#include "citizenship/documents.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"
#include "intake/intake.hpp"
#include "playbook/playbook.hpp"
#include "truth/lineage.hpp"
#include "truth/history.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vesk::status {

namespace fs = std::filesystem;

namespace {

std::string text_of(const core::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fill one part of the status; a part that cannot be read reports why instead of hiding the rest.
core::Json part(const std::function<core::Json()>& read) {
  try {
    return read();
  } catch (const core::Error& e) {
    return core::Json{{"error", e.what()}};
  } catch (const core::Json::exception& e) {
    // A file of the right syntax and the wrong shape.
    return core::Json{{"error", e.what()}};
  }
}

// The stems of the .json files of a folder, sorted ("" folder: none).
std::vector<std::string> json_stems(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& name : core::list_dir_sorted(dir)) {
    if (name.size() > 5 && name.ends_with(".json") && name[0] != '.') {
      out.push_back(name.substr(0, name.size() - 5));
    }
  }
  return out;
}

std::vector<std::string> task_ids(const fs::path& project) {
  std::vector<std::string> ids = json_stems(project / playbook::TASKS_DIR);
  const std::string manifest = fs::path(playbook::PLAN_MANIFEST).stem().string();
  ids.erase(std::remove(ids.begin(), ids.end(), manifest), ids.end());
  return ids;
}

core::Json tree_part(const vault::Project& project) {
  fs::path path = truth::truth_ged_path(project);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return core::Json{{"present", false}};
  truth::TreeCounts counts = truth::count_tree_file(path);
  return core::Json{{"present", true},
                    {"people", counts.people},
                    {"families", counts.families},
                    {"sources", counts.sources},
                    {"bytes", static_cast<long long>(fs::file_size(path, ec))},
                    {"outside_edit", truth::tree_state(project).outside_edit()}};
}

core::Json evidence_part(const vault::Project& project, std::set<std::string>& done) {
  std::vector<truth::EvidencePacket> packets = truth::list_evidence_packets(project);
  long long synthetic = 0;
  for (const auto& p : packets) {
    // A cassette rehearses a task; only real evidence finishes it.
    bool rehearsal = (p.extra.contains("synthetic") && p.extra["synthetic"] == true) ||
                     (p.extra.contains("cassette") && p.extra["cassette"] == true);
    if (rehearsal) {
      ++synthetic;
      continue;
    }
    if (std::string task = text_of(p.extra, "task_id"); !task.empty()) done.insert(task);
  }
  return core::Json{{"packets", packets.size()},
                    {"unproposed", truth::unproposed_packets(project).size()},
                    {"synthetic", synthetic}};
}

core::Json proposals_part(const vault::Project& project) {
  std::map<std::string, long long> by_status{{"pending", 0}, {"approved", 0}, {"rejected", 0}};
  for (const auto& p : truth::review_proposals(project, std::nullopt)) {
    std::string s = text_of(p.extra, "status");
    ++by_status[s.empty() ? "unknown" : s];
  }
  core::Json out = core::Json::object();
  for (const auto& [s, n] : by_status) out[s] = n;
  return out;
}

core::Json secrets_part(const vault::Project& project) {
  core::Json items = core::Json::array();
  core::Json registry = vault::get_registry(project);
  if (registry.is_array()) {
    for (const auto& s : registry) {
      items.push_back(core::Json{{"secret_id", text_of(s, "secret_id")},
                                 {"kind", text_of(s, "kind")},
                                 {"person_xref", text_of(s, "person_xref")},
                                 {"last4", text_of(s, "last4")}});
    }
  }
  return core::Json{{"count", items.size()}, {"items", std::move(items)}};
}

// A task is done once an evidence packet names it, or when its file records a finished state.
core::Json tasks_part(const fs::path& project, const std::set<std::string>& done_by_packet) {
  long long open = 0, done = 0;
  for (const auto& task : task_ids(project)) {
    bool finished = done_by_packet.count(task) > 0;
    if (!finished) {
      try {
        core::Json data = core::read_json_file(project / playbook::TASKS_DIR / (task + ".json"));
        std::string state = text_of(data, "state");
        if (state.empty()) state = text_of(data, "status");
        finished = state == "done" || state == "complete" || state == "completed";
      } catch (const core::Error&) {
        // An unreadable task file still counts as a task to look at.
      }
    }
    ++(finished ? done : open);
  }
  return core::Json{{"total", open + done}, {"open", open}, {"done", done}};
}

core::Json citizenship_part(const vault::Project& project) {
  citizenship::PlanPaths paths = citizenship::plan_paths(project);
  std::error_code ec;
  if (!fs::exists(paths.plan_json, ec)) return core::Json{{"planned", false}};
  core::Json plan = citizenship::apply_statuses_to_documents(citizenship::load_citizenship_plan(project));
  core::Json by_status = core::Json::object();
  core::Json documents = core::Json::array();
  if (plan.contains("documents") && plan["documents"].is_array()) {
    for (const auto& d : plan["documents"]) {
      std::string s = text_of(d, "status");
      by_status[s] = by_status.value(s, 0) + 1;
      documents.push_back(core::Json{{"doc_id", text_of(d, "doc_id")}, {"status", s}});
    }
  }
  const core::Json pathway = plan.contains("pathway") ? plan["pathway"] : core::Json::object();
  return core::Json{{"planned", true},
                    {"pathway", text_of(pathway, "id")},
                    {"pathway_title", text_of(pathway, "title")},
                    {"disclaimer", plan.contains("triage") ? text_of(plan["triage"], "disclaimer") : std::string()},
                    {"by_status", std::move(by_status)},
                    {"documents", std::move(documents)}};
}

// The certificates of the applicant's line, per person, with what is overdue or expired.
core::Json certificates_part(const vault::Project& project) {
  if (!truth::load_applicant(project.folder())) return core::Json{{"tracked", false}};
  core::Json tracker = citizenship::project_tracker(project);
  long long overdue = 0, expired = 0;
  for (const auto& p : tracker["progress"]) {
    overdue += p["overdue"].get<long long>();
    expired += p["expired"].get<long long>();
  }
  return core::Json{{"tracked", true}, {"people", tracker["progress"]}, {"overdue", overdue}, {"expired", expired}};
}

core::Json entry_brief(const core::Json& e) {
  return core::Json{{"ts", text_of(e, "ts")},
                    {"event", text_of(e, "event")},
                    {"object", text_of(e, "object")},
                    {"actor", text_of(e, "actor")}};
}

// The audit chain and the last share build and deploy, from one pass over the log however long it has grown.
void audit_and_share_parts(const fs::path& project, core::Json& status) {
  core::Json share{{"last_build", nullptr}, {"last_deploy", nullptr}};
  std::optional<core::Json> last, last_build, last_deploy;
  audit::LogPass pass;
  try {
    pass = audit::verify_and_read_log(project / audit::PROJECT_LOG, [&](core::Json&& entry) {
      std::string event = text_of(entry, "event");
      if (event == "share.build") last_build = entry_brief(entry);
      if (event == "share.deploy") last_deploy = entry_brief(entry);
      last = std::move(entry);
    });
  } catch (const core::Error& e) {
    pass.verify_failure = pass.read_failure = e.what();
  }
  if (pass.verify_failure) {
    status["audit"] = core::Json{{"error", *pass.verify_failure}};
  } else {
    status["audit"] = core::Json{{"ok", pass.verified.ok}, {"events", pass.verified.events}};
    if (pass.verified.error) status["audit"]["error"] = *pass.verified.error;
  }
  // A log that does not read to its end names no last entry, build or deploy.
  if (pass.read_failure) {
    share["error"] = *pass.read_failure;
  } else {
    if (last) status["audit"]["last"] = entry_brief(*last);
    if (last_build) share["last_build"] = std::move(*last_build);
    if (last_deploy) share["last_deploy"] = std::move(*last_deploy);
  }
  status["share"] = std::move(share);
}

long long number(const core::Json& object, const char* a, const char* b = nullptr) {
  if (!object.is_object() || !object.contains(a)) return 0;
  const core::Json& v = b ? (object[a].is_object() && object[a].contains(b) ? object[a][b] : core::Json()) : object[a];
  return v.is_number_integer() ? v.get<long long>() : 0;
}

// What to do next, most urgent first: each line names the command that does it.
core::Json next_steps(const std::string& id, const core::Json& s) {
  core::Json steps = core::Json::array();
  const std::string p = " --project " + core::shell_quote(id);
  if (s["audit"].is_object() && s["audit"].value("ok", true) == false) {
    steps.push_back("the audit log does not verify: see `vesk audit verify" + p + "` before anything else");
  }
  if (s.contains("pending_change")) {
    steps.push_back("a change was left unfinished by a run that stopped: `vesk vault recover" + p +
                    "` completes or discards it (the next changing command does so too)");
  }
  bool has_tree = s["tree"].is_object() && s["tree"].value("present", false);
  if (has_tree && s["tree"].value("outside_edit", false)) {
    steps.push_back("truth.ged was changed outside vesk after its last recorded version: see `vesk truth history" + p +
                    "`; the next change records the edit in history and audit");
  }
  long long intake = number(s, "intake", "items");
  if (!has_tree && intake == 0) steps.push_back("add the client's documents: `vesk intake add" + p + " FILE...`");
  if (!has_tree) steps.push_back("import the family tree: `vesk truth import" + p + " TREE.ged`");
  // The citizenship checks follow the line up from the applicant: without one they have nothing to follow.
  if (has_tree && s.contains("applicant") && s["applicant"].is_null()) {
    steps.push_back("record who is applying (the citizenship line starts there): `vesk citizenship applicant" + p +
                    " XREF`");
  }
  if (number(s, "tasks", "total") == 0 && (has_tree || intake > 0)) {
    steps.push_back("plan the research: `vesk find plan" + p + "` and `vesk playbook plan" + p + "`");
  } else if (long long open = number(s, "tasks", "open"); open > 0) {
    steps.push_back(std::to_string(open) + " research task(s) open: `vesk playbook run" + p + "`");
  }
  if (long long n = number(s, "evidence", "unproposed"); n > 0) {
    steps.push_back(std::to_string(n) + " accepted packet(s) not yet proposed: `vesk truth review" + p + "`");
  }
  if (long long n = number(s, "proposals", "pending"); n > 0) {
    steps.push_back(std::to_string(n) + " proposal(s) wait for review: `vesk truth review" + p + "`");
  }
  const core::Json& c = s["citizenship"];
  if (c.is_object() && c.value("planned", true) == false && has_tree) {
    steps.push_back("draft the citizenship checklist: `vesk citizenship checklist" + p + "`");
  } else if (c.is_object() && c.contains("by_status") && c["by_status"].is_object()) {
    long long waiting = c["by_status"].value("identified", 0LL) + c["by_status"].value("requested", 0LL);
    if (waiting > 0) {
      steps.push_back(std::to_string(waiting) + " citizenship document(s) not yet received: `vesk citizenship status" +
                      p + "`");
    }
  }
  const core::Json& certs = s["certificates"];
  if (certs.is_object() && certs.value("tracked", false)) {
    long long late = certs.value("overdue", 0LL) + certs.value("expired", 0LL);
    if (late > 0) {
      steps.push_back(std::to_string(late) + " certificate(s) overdue or expired: `vesk citizenship doc list" + p + "`");
    }
  }
  return steps;
}

}  // namespace

core::Json project_status(const vault::Project& project) {
  const fs::path& folder = project.ensure();
  core::Json status = core::Json::object();
  status["project_id"] = project.id();
  status["folder"] = folder.string();
  status["tree"] = part([&] { return tree_part(project); });
  status["intake"] = part([&] {
    core::Json manifest = intake::list_items(project);
    return core::Json{{"items", manifest.contains("items") ? manifest["items"].size() : 0}};
  });
  std::set<std::string> done_by_packet;
  status["evidence"] = part([&] { return evidence_part(project, done_by_packet); });
  status["proposals"] = part([&] { return proposals_part(project); });
  status["secrets"] = part([&] { return secrets_part(project); });
  status["tasks"] = part([&] { return tasks_part(folder, done_by_packet); });
  status["citizenship"] = part([&] { return citizenship_part(project); });
  if (auto applicant = truth::load_applicant(folder)) {
    status["applicant"] = applicant->xref;
  } else {
    status["applicant"] = nullptr;
  }
  status["certificates"] = part([&] { return certificates_part(project); });
  // A change a dead run left half made: status reads without the lock, so it only says so.
  if (auto pending = vault::pending_journal(folder)) status["pending_change"] = *pending;
  audit_and_share_parts(folder, status);
  status["next_steps"] = next_steps(project.id(), status);
  return status;
}

namespace {

void line(std::ostringstream& os, const char* label, const std::string& text) {
  os << "  " << label << std::string(label[0] && std::char_traits<char>::length(label) < 14
                                         ? 14 - std::char_traits<char>::length(label)
                                         : 1,
                                     ' ')
     << text << "\n";
}

std::string error_or(const core::Json& part, const std::function<std::string()>& describe) {
  if (part.is_object() && part.contains("error")) return "cannot read: " + text_of(part, "error");
  return describe();
}

std::string when_of(const core::Json& entry) {
  if (!entry.is_object()) return "never";
  return text_of(entry, "ts") + " (" + text_of(entry, "object") + ")";
}

}  // namespace

std::string render_status(const core::Json& s) {
  std::ostringstream os;
  os << "Project " << core::visible_text(text_of(s, "project_id")) << "\n";
  line(os, "tree", error_or(s["tree"], [&] {
         const core::Json& t = s["tree"];
         if (!t.value("present", false)) return std::string("none yet");
         return std::to_string(number(t, "people")) + " people, " + std::to_string(number(t, "families")) +
                " families, " + std::to_string(number(t, "sources")) + " sources";
       }));
  line(os, "intake", error_or(s["intake"], [&] { return std::to_string(number(s, "intake", "items")) + " item(s)"; }));
  line(os, "evidence", error_or(s["evidence"], [&] {
         std::string text = std::to_string(number(s, "evidence", "packets")) + " accepted packet(s), " +
                            std::to_string(number(s, "evidence", "unproposed")) + " not yet proposed";
         // Rehearsal data must never pass for research.
         if (long long n = number(s, "evidence", "synthetic"); n > 0) text += " [SYNTHETIC: " + std::to_string(n) + "]";
         return text;
       }));
  line(os, "proposals", error_or(s["proposals"], [&] {
         return std::to_string(number(s, "proposals", "pending")) + " pending, " +
                std::to_string(number(s, "proposals", "approved")) + " approved, " +
                std::to_string(number(s, "proposals", "rejected")) + " rejected";
       }));
  line(os, "secrets", error_or(s["secrets"], [&] {
         std::string out = std::to_string(number(s, "secrets", "count")) + " sealed";
         for (const auto& item : s["secrets"]["items"]) {
           out += "; " + core::visible_text(text_of(item, "kind")) + " of " +
                  core::visible_text(text_of(item, "person_xref")) + " …" + core::visible_text(text_of(item, "last4"));
         }
         return out;
       }));
  line(os, "tasks", error_or(s["tasks"], [&] {
         return std::to_string(number(s, "tasks", "open")) + " open, " + std::to_string(number(s, "tasks", "done")) +
                " done";
       }));
  line(os, "citizenship", error_or(s["citizenship"], [&] {
         const core::Json& c = s["citizenship"];
         if (!c.value("planned", false)) return std::string("no checklist yet");
         std::string out = core::visible_text(text_of(c, "pathway_title"));
         std::string counts;
         for (const auto& [k, v] : c["by_status"].items()) counts += (counts.empty() ? "" : ", ") + std::to_string(v.get<long long>()) + " " + k;
         return out + (counts.empty() ? "" : "; documents: " + counts) + " \u2014 " + text_of(c, "disclaimer");
       }));
  if (s["certificates"].is_object() && s["certificates"].value("tracked", true)) {
    line(os, "certificates", error_or(s["certificates"], [&] {
           const core::Json& c = s["certificates"];
           std::string out;
           for (const auto& p : c["people"]) {
             out += (out.empty() ? "" : ", ") + core::visible_text(text_of(p, "name")) + " " +
                    std::to_string(p["done"].get<long long>()) + "/" + std::to_string(p["total"].get<long long>());
           }
           out += " ready; " + std::to_string(c["overdue"].get<long long>()) + " overdue, " +
                  std::to_string(c["expired"].get<long long>()) + " expired";
           return out;
         }));
  }
  line(os, "share", error_or(s["share"], [&] {
         return "built " + when_of(s["share"]["last_build"]) + "; deployed " + when_of(s["share"]["last_deploy"]);
       }));
  line(os, "audit", [&] {
    const core::Json& a = s["audit"];
    if (a.contains("error") && !a.contains("ok")) return "cannot read: " + text_of(a, "error");
    std::string out = std::to_string(number(a, "events")) + " event(s), chain " +
                      (a.value("ok", false) ? std::string("verified") : "BROKEN: " + text_of(a, "error"));
    if (a.contains("last")) {
      out += "; last " + text_of(a["last"], "ts") + " " + core::visible_text(text_of(a["last"], "event"));
    }
    return out;
  }());
  if (!s["next_steps"].empty()) {
    os << "\nNext:\n";
    for (const auto& step : s["next_steps"]) os << "  - " << core::visible_text(step.get<std::string>()) << "\n";
  }
  return os.str();
}

std::vector<std::string> list_ids(const std::string& kind, const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& vault_root) {
  std::vector<std::string> ids;
  try {
    if (kind == "project") {
      for (const auto& p : vault::list_projects(vault_root)) ids.push_back(p.folder);
      return ids;
    }
    if (!project_id || project_id->empty()) return ids;
    const vault::Project target = vault::Project::open(*project_id, vault_root);
    const fs::path& project = target.folder();
    if (kind == "packet") {
      ids = json_stems(project / truth::EVIDENCE_DIR);
    } else if (kind == "proposal") {
      // Only what approve and reject can still act on: a decided proposal is settled. One unreadable file
      // leaves the others on offer.
      for (auto& id : json_stems(project / truth::PROPOSALS_DIR)) {
        try {
          core::Json proposal = core::read_json_file(project / truth::PROPOSALS_DIR / (id + ".json"));
          if (text_of(proposal, "status") == "pending") ids.push_back(std::move(id));
        } catch (const core::Error&) {
        }
      }
    } else if (kind == "task") {
      ids = task_ids(project);
    } else if (kind == "secret") {
      core::Json registry = vault::get_registry(target);
      for (const auto& s : registry) {
        if (std::string id = text_of(s, "secret_id"); !id.empty()) ids.push_back(id);
      }
    } else if (kind == "document") {
      core::Json plan = citizenship::load_citizenship_plan(target);
      if (plan.contains("documents") && plan["documents"].is_array()) {
        for (const auto& d : plan["documents"]) {
          if (std::string id = text_of(d, "doc_id"); !id.empty()) ids.push_back(id);
        }
      }
    }
  } catch (const core::Error&) {
    // Completion offers what it can read; a damaged or missing file offers nothing.
    return {};
  } catch (const core::Json::exception&) {
    return {};
  }
  // Only words a shell can take as they are: completion must never hand the shell control characters.
  std::vector<std::string> clean;
  for (auto& id : ids) {
    if (!id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return c > 0x20 && c != 0x7f; })) {
      clean.push_back(std::move(id));
    }
  }
  std::sort(clean.begin(), clean.end());
  return clean;
}

}  // namespace vesk::status
