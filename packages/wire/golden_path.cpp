#include "wire/wire.hpp"

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "htr/htr.hpp"
#include "intake/intake.hpp"
#include "playbook/playbook.hpp"
#include "portal_ancestry/portal_ancestry.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "portal_fs/portal_fs.hpp"
#include "share/share.hpp"
#include "strip/strip.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>

namespace vesk::wire {

namespace {

bool holds_fixtures(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / FIXTURE_DIR, ec);
}

bool is_checkout(const fs::path& dir) {
  std::error_code ec;
  return holds_fixtures(dir) && fs::is_regular_file(dir / BUILD_MANIFEST, ec);
}

std::vector<fs::path> fixture_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& name : core::list_dir_sorted(dir)) {
    std::error_code ec;
    // Regular files only: a link could pull in anything on the machine.
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) files.push_back(dir / name);
  }
  return files;
}

void copy_into(const fs::path& source, const fs::path& dest) {
  core::write_file_atomic(dest, core::read_file(source));
}

}  // namespace

std::string default_passphrase() {
  return core::get_env_nonempty(ENV_DEMO_PASSPHRASE).value_or(SHIPPED_DEMO_PASSPHRASE);
}

fs::path find_repo_root() {
  if (auto env = core::get_env_nonempty(ENV_REPO_ROOT); env && holds_fixtures(*env)) return fs::path(*env);
  std::vector<fs::path> candidates;
  for (fs::path dir = core::executable_dir(); !dir.empty(); dir = dir.parent_path()) {
    candidates.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  std::error_code ec;
  candidates.push_back(fs::current_path(ec));
  for (const auto& dir : candidates) {
    if (!dir.empty() && is_checkout(dir)) return dir;
  }
  // An installed kit keeps the demo case with its data: <prefix>/share/vesk/fixtures.
  const fs::path installed = core::installation_root() / "share" / "vesk";
  if (holds_fixtures(installed)) return installed;
  throw core::NotFound("fixtures/rossi not found \u2014 run from vesk checkout or set VESK_REPO_ROOT");
}

vault::Project demo_project(const std::string& project_id, const std::optional<std::string>& vault_root) {
  vault::validate_project_id(project_id);
  const bool env_root = core::get_env_nonempty("VESK_VAULT_ROOT").has_value();
  if (!(vault_root && !vault_root->empty()) && !env_root) {
    throw core::InvalidValue("vault_root or VESK_VAULT_ROOT required");
  }
  return vault::Project::at(project_id, vault_root);
}

core::Json run_golden_path(const vault::Project& resolved, const GoldenPathOptions& options) {
  const std::string& project = resolved.id();
  const std::optional<std::string> root_option = resolved.vault_root();
  const fs::path& vault_root = resolved.root();
  const fs::path& project_dir = resolved.folder();

  if (options.approve_limit < 0) throw core::InvalidValue("approve_limit must be non-negative");
  if (options.approve_limit > 0 && !options.auto_approve) {
    throw core::InvalidValue("approve_limit > 0 requires explicit auto_approve=True");
  }

  const fs::path fixtures = find_repo_root() / FIXTURE_DIR;

  std::error_code ec;
  if (fs::exists(fs::symlink_status(project_dir, ec))) {
    if (!options.reset) throw core::AlreadyExists("project already exists: " + project + "; pass reset=True to replace it");
    fs::remove_all(project_dir);
  }

  vault::create_project(project, root_option, vault::ProjectKind::demo);

  const auto intake_files = fixture_files(fixtures);
  auto intake_results = intake::add_files(vault::Project::at(project, root_option), intake_files, "family_private", "");

  truth::import_gedcom(vault::Project::at(project, root_option), fixtures / "family.ged", "operator", std::nullopt);

  const std::string passphrase = options.passphrase.value_or(default_passphrase());
  const std::string secret_id = vault::add_secret(resolved, "@I1@", "ssn", SYNTHETIC_SSN, passphrase);

  const std::string outbound =
      strip::strip_for_llm(STRIP_SAMPLE, vault::Project::at(project, root_option), std::nullopt);
  if (outbound.find(SYNTHETIC_SSN) != std::string::npos) throw core::Error("strip failed: full SSN still outbound");

  auto tasks = playbook::plan_tasks(vault::Project::at(project, root_option),
                                    std::vector<std::string>{"fs", "antenati", "ancestry", "htr"});
  if (tasks.size() > 8) tasks.resize(8);
  playbook::write_task_files(vault::Project::at(project, root_option), tasks);

  core::Json results = core::Json::array();
  std::vector<std::string> done;
  for (const auto& task : tasks) {
    if (std::find(done.begin(), done.end(), task.portal) != done.end()) continue;
    if (task.portal == "fs") {
      results.push_back(portal_fs::run_task(task, vault::Project::at(project, root_option), "cassette").to_json());
    } else if (task.portal == "antenati") {
      results.push_back(
          portal_antenati::run_cassette(vault::Project::at(project, root_option), task.task_id).to_json());
    } else if (task.portal == "ancestry") {
      results.push_back(portal_ancestry::run_cassette(vault::Project::at(project, root_option), task).to_json());
    } else if (task.portal == "htr") {
      const fs::path staging = project_dir / HTR_STAGING_DIR;
      fs::create_directories(staging);
      copy_into(fixtures / ACT_IMAGE, staging / ACT_IMAGE);
      const fs::path transcript = fs::path(fixtures / ACT_IMAGE).replace_extension(".txt");
      if (fs::is_regular_file(transcript, ec)) copy_into(transcript, staging / transcript.filename());
      htr::SubmitOptions submit;
      submit.person_refs = task.person_refs;
      core::Json result =
          htr::submit_image(vault::Project::at(project, root_option), staging / ACT_IMAGE, submit).to_json();
      result["portal"] = "htr";
      result["task_id"] = task.task_id;
      results.push_back(result);
    } else {
      continue;
    }
    done.push_back(task.portal);
  }

  core::Json approved = core::Json::array();
  const auto packets = truth::list_evidence_packets(vault::Project::at(project, root_option));
  for (size_t i = 0; i < packets.size() && static_cast<long long>(i) < options.approve_limit; ++i) {
    truth::Proposal proposal =
        truth::propose_from_packet(vault::Project::at(project, root_option), packets[i].packet_id, std::nullopt);
    const std::string proposal_id = proposal.proposal_id;
    truth::approve_proposal(vault::Project::at(project, root_option), proposal_id, "wire-demo", "operator",
                            std::nullopt);
    approved.push_back(proposal_id);
  }
  const size_t pending =
      truth::review_proposals(vault::Project::at(project, root_option), std::string("pending")).size();

  const fs::path dist = share::build_share(vault::Project::at(project, root_option), share::MODE_FAMILY);
  const fs::path shared_tree = dist / "tree" / "family.ged";
  if (fs::is_regular_file(shared_tree, ec) &&
      core::read_file(shared_tree).find(SYNTHETIC_SSN) != std::string::npos) {
    throw core::Error("share dist still contains full synthetic SSN");
  }

  auto verified = audit::verify_log(project_dir / vault::AUDIT_LOG);
  if (!verified.ok) {
    throw core::Error("audit verification failed: " + verified.error.value_or("unknown error"));
  }

  core::Json report = core::Json::object();
  report["project_id"] = project;
  report["vault_root"] = vault_root.string();
  report["intake_items"] = intake_results.size();
  report["secret_id"] = secret_id;
  report["strip_outbound_sample"] = outbound;
  report["cassette_packets"] = results.size();
  report["approved_proposals"] = approved;
  report["pending_proposals"] = pending;
  report["share_dist"] = dist.string();
  report["audit_ok"] = true;
  report["audit_events"] = verified.events;
  // What the run did, as the log records it: each kind of event and how often.
  core::Json kinds = core::Json::object();
  for (const auto& entry : audit::read_log(project_dir / vault::AUDIT_LOG)) {
    std::string kind = core::json_as_text(entry.value("event", core::Json("?")));
    kinds[kind] = kinds.value(kind, 0) + 1;
  }
  report["audit_event_kinds"] = kinds;
  const fs::path report_path = project_dir / REPORT_REL;
  core::write_json_file(report_path, report);
  report["report_path"] = report_path.string();
  return report;
}

}  // namespace vesk::wire
