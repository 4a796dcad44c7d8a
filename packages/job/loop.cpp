#include "job/job.hpp"

#include "ai/ai.hpp"
#include "concierge/concierge.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "playbook/playbook.hpp"
#include "portal_ancestry/portal_ancestry.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "portal_fs/portal_fs.hpp"
#include "share/share.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <cctype>

namespace vesk::job {

namespace {

const std::vector<std::string> DEFAULT_PORTALS = {"fs", "antenati", "ancestry"};

// The portal's name first, then every member of the adapter's own result (a repeated key keeps its place).
core::Json portal_entry(const std::string& portal, const core::Json& result) {
  core::Json entry = core::Json::object();
  entry["portal"] = portal;
  for (auto it = result.begin(); it != result.end(); ++it) entry[it.key()] = it.value();
  return entry;
}

// The act in the audit log: which portals ran, in which mode, and the packets each run landed or pointed to.
void record_job_run(const vault::Project& project, const JobResult& result, const JobOptions& options) {
  core::Json runs = core::Json::array();
  core::Json packet_ids = core::Json::array();
  for (const auto& r : result.portal_results) {
    runs.push_back({{"portal", portal::portal_name(r.portal)}, {"mode", r.mode}, {"packet_id", r.packet_id},
                    {"landed", r.landed}});
    packet_ids.push_back(r.packet_id);
  }
  core::Json extra = core::Json::object();
  extra["portals"] = options.portals.empty() ? DEFAULT_PORTALS : options.portals;
  extra["antenati_mode"] = options.antenati_mode;
  extra["tasks_planned"] = result.tasks_planned;
  extra["runs"] = std::move(runs);
  extra["packet_ids"] = std::move(packet_ids);
  extra["channel"] = "cli";
  vault::append_audit_event(project, "job.run", project.id(), std::nullopt, extra);
}

}  // namespace

size_t JobResult::identical_packets() const {
  size_t identical = 0;
  for (const auto& r : portal_results) identical += r.landed ? 0 : 1;
  return identical;
}

core::Json JobResult::to_json() const {
  core::Json results = core::Json::array();
  for (const auto& r : portal_results) results.push_back(portal_entry(portal::portal_name(r.portal), r.to_json()));
  core::Json out = core::Json::object();
  out["project_id"] = project_id;
  out["auto_approve"] = false;
  out["find_plan"] = find_plan.string();
  out["find_md"] = find_md.string();
  out["subjects"] = subjects;
  out["tasks_planned"] = tasks_planned;
  out["portal_results"] = std::move(results);
  out["identical_packets"] = identical_packets();
  out["evidence_packets"] = evidence_packets;
  out["pending_proposals"] = pending_proposals;
  out["next"] = NEXT_STEPS;
  return out;
}

JobResult run_client_job(const vault::Project& project, const JobOptions& options) {
  const auto project_dir = project.ensure();

  auto find = playbook::write_find_plan(project);

  const auto portals = options.portals.empty() ? DEFAULT_PORTALS : options.portals;
  auto tasks = playbook::plan_tasks(project, portals);
  if (options.max_tasks > 0 && tasks.size() > static_cast<size_t>(options.max_tasks)) {
    tasks.resize(static_cast<size_t>(options.max_tasks));
  }
  playbook::write_task_files(project, tasks);

  // Running the job again finds what the inbox already holds: each portal points to that packet, lands no copy.
  const portal::RunContext POINT(truth::OnIdentical::point_to_it, "job");
  JobResult out;
  bool fs_done = false, ancestry_done = false;
  for (const auto& task : tasks) {
    if (task.portal == "antenati") {
      portal_antenati::AntenatiOptions run;
      run.mode = options.antenati_mode;
      run.task_id = task.task_id;
      run.image_url = options.image_url;
      run.context = POINT;
      out.portal_results.push_back(portal_antenati::run_antenati(project, run));
    } else if (task.portal == "fs" && !fs_done) {
      fs_done = true;
      const auto task_file = project_dir / "playbook" / "tasks" / (task.task_id + ".json");
      out.portal_results.push_back(portal_fs::run_task(task_file, project, "cassette", nullptr, POINT));
    } else if (task.portal == "ancestry" && !ancestry_done) {
      ancestry_done = true;
      out.portal_results.push_back(portal_ancestry::run_cassette(project, task, std::nullopt, std::nullopt,
                                                                 std::nullopt, std::nullopt, POINT));
    }
  }

  out.project_id = project.id();
  out.find_plan = find.json_path;
  out.find_md = find.md_path;
  out.subjects = find.plan.contains("subjects") ? find.plan["subjects"].size() : 0;
  out.tasks_planned = tasks.size();
  out.evidence_packets = truth::list_evidence_packets(project).size();
  out.pending_proposals = truth::review_proposals(project, std::string("pending")).size();
  record_job_run(project, out, options);
  return out;
}

core::Json export_deliverable(const vault::Project& project, const std::string& kind,
                              const std::optional<std::string>& passphrase) {
  project.ensure();
  std::string wanted(core::trim(kind));
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });

  core::Json out = core::Json::object();
  if (wanted == "share") {
    auto dist = share::build_share(project, share::MODE_FAMILY);
    out["kind"] = "share";
    out["dist"] = dist.string();
    out["mode"] = share::MODE_FAMILY;
  } else if (wanted == "ai") {
    out["kind"] = "ai";
    out["path"] = ai::write_context_pack(project).string();
  } else if (wanted == "concierge") {
    if (!passphrase) throw core::InvalidValue("concierge export requires --passphrase");
    out["kind"] = "concierge";
    out["result"] = concierge::pack_project(project, *passphrase).to_json();
  } else {
    throw core::InvalidValue("unknown export kind " + core::quoted_literal(kind) +
                             "; expected share|ai|concierge");
  }
  return out;
}

}  // namespace vesk::job
