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

}  // namespace

core::Json run_client_job(const JobOptions& options) {
  const std::string& project = options.project_id;
  vault::validate_project_id(project);
  const auto project_dir = vault::ensure_project(project, options.vault_root);

  auto find = playbook::write_find_plan(project, options.vault_root);

  const auto portals = options.portals.empty() ? DEFAULT_PORTALS : options.portals;
  auto tasks = playbook::plan_tasks(project, options.vault_root, portals);
  if (options.max_tasks > 0 && tasks.size() > static_cast<size_t>(options.max_tasks)) {
    tasks.resize(static_cast<size_t>(options.max_tasks));
  }
  playbook::write_task_files(project, tasks, options.vault_root);

  // Running the job again finds what the inbox already holds: each portal points to that packet, lands no copy.
  constexpr auto POINT = truth::OnIdentical::point_to_it;
  core::Json results = core::Json::array();
  bool fs_done = false, ancestry_done = false;
  for (const auto& task : tasks) {
    if (task.portal == "antenati") {
      portal_antenati::AntenatiOptions run;
      run.project_id = project;
      run.mode = options.antenati_mode;
      run.vault_root = options.vault_root;
      run.task_id = task.task_id;
      run.image_url = options.image_url;
      run.on_identical = POINT;
      results.push_back(portal_entry("antenati", portal_antenati::run_antenati(run)));
    } else if (task.portal == "fs" && !fs_done) {
      fs_done = true;
      const auto task_file = project_dir / "playbook" / "tasks" / (task.task_id + ".json");
      core::Json result = portal_fs::run_task(task_file, project, "cassette", options.vault_root, nullptr, POINT);
      results.push_back(portal_entry("fs", result));
    } else if (task.portal == "ancestry" && !ancestry_done) {
      ancestry_done = true;
      core::Json result = portal_ancestry::run_cassette(project, options.vault_root, task, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt, POINT);
      results.push_back(portal_entry("ancestry", result));
    }
  }

  core::Json out = core::Json::object();
  out["project_id"] = project;
  out["auto_approve"] = false;
  out["find_plan"] = find.json_path.string();
  out["find_md"] = find.md_path.string();
  out["subjects"] = find.plan.contains("subjects") ? find.plan["subjects"].size() : 0;
  out["tasks_planned"] = tasks.size();
  out["portal_results"] = results;
  size_t identical = 0;
  for (const auto& r : results) identical += r.value("landed", true) ? 0 : 1;
  out["identical_packets"] = identical;
  out["evidence_packets"] = truth::list_evidence_packets(vault::Project::at(project, options.vault_root)).size();
  out["pending_proposals"] =
      truth::review_proposals(vault::Project::at(project, options.vault_root), std::string("pending")).size();
  out["next"] = NEXT_STEPS;
  return out;
}

core::Json export_deliverable(const std::string& project_id, const std::string& kind, const VaultRoot& vault_root,
                              const std::optional<std::string>& passphrase) {
  vault::validate_project_id(project_id);
  vault::ensure_project(project_id, vault_root);
  std::string wanted(core::trim(kind));
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });

  core::Json out = core::Json::object();
  if (wanted == "share") {
    auto dist = share::build_share(project_id, share::MODE_FAMILY, vault_root);
    out["kind"] = "share";
    out["dist"] = dist.string();
    out["mode"] = share::MODE_FAMILY;
  } else if (wanted == "ai") {
    out["kind"] = "ai";
    out["path"] = ai::write_context_pack(project_id, vault_root).string();
  } else if (wanted == "concierge") {
    if (!passphrase) throw core::InvalidValue("concierge export requires --passphrase");
    out["kind"] = "concierge";
    out["result"] = concierge::pack_project(project_id, *passphrase, vault_root).to_json();
  } else {
    throw core::InvalidValue("unknown export kind " + core::quoted_literal(kind) +
                             "; expected share|ai|concierge");
  }
  return out;
}

}  // namespace vesk::job
