#include "portal/portal.hpp"

#include "core/fs.hpp"
#include "core/time.hpp"
#include "playbook/playbook.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::portal {

Landing land_packet(const vault::Project& project, const core::Json& packet, truth::OnIdentical on_identical) {
  if (on_identical == truth::OnIdentical::point_to_it) {
    if (auto stored = truth::find_identical_packet(project, packet)) {
      return {stored->packet_id, stored->path, false};
    }
  }
  // A fact the tree already holds from this very source is not evidence again: nothing lands, and the run points
  // at the tree that holds it.
  if (truth::fact_held_with_source(project, packet)) {
    return {packet["packet_id"].get<std::string>(), project.folder() / truth::TRUTH_GED_REL, false};
  }
  fs::path path = truth::accept_evidence_packet(project, packet);
  return {packet["packet_id"].get<std::string>(), path, true};
}

Landing land_packet_in(const fs::path& folder, const core::Json& packet, truth::OnIdentical on_identical) {
  if (on_identical == truth::OnIdentical::point_to_it) {
    if (auto stored = truth::find_identical_packet_in(folder, packet)) {
      return {stored->packet_id, stored->path, false};
    }
  }
  fs::create_directories(folder);
  const std::string packet_id = packet["packet_id"].get<std::string>();
  const fs::path path = folder / (packet_id + ".json");
  core::write_json_file(path, packet);
  return {packet_id, path, true};
}

std::optional<fs::path> planned_task_file(const vault::Project& project, const std::string& task_id) {
  if (task_id.empty() || !truth::is_single_segment(task_id)) return std::nullopt;
  fs::path file = project.ensure() / playbook::TASKS_DIR / (task_id + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

void note_rehearsed(const vault::Project& project, const std::string& task_id, const fs::path& packet_path) {
  const auto file = planned_task_file(project, task_id);
  if (!file) return;
  core::Json body = core::read_json_file(*file);
  if (!body.is_object()) return;
  core::Json rehearsed = core::Json::object();
  rehearsed["on"] = core::local_date_today();
  rehearsed["packet"] = packet_path.filename().string();
  rehearsed["synthetic"] = true;
  body["rehearsed"] = std::move(rehearsed);
  if (!body.contains("state")) body["state"] = "open";
  core::write_json_file(*file, body);
}

void record_run(const vault::Project& project, const RunResult& result, const core::Json& packet,
                const RunContext& context) {
  const bool rehearsal = packet.is_object() && packet.contains("synthetic") && packet["synthetic"] == true;
  if (rehearsal) note_rehearsed(project, result.task_id, result.packet_path);
  core::Json extra = core::Json::object();
  extra["portal"] = portal_name(result.portal);
  extra["mode"] = result.mode;
  if (!result.client_mode.empty()) extra["client_mode"] = result.client_mode;
  extra["task_id"] = result.task_id;
  extra["packet_ids"] = core::Json::array({result.packet_id});
  extra["landed"] = result.landed;
  extra["synthetic"] = rehearsal;
  extra["channel"] = context.channel;
  vault::append_audit_event(project, "portal.run", result.packet_id, std::nullopt, extra);
}

}  // namespace vesk::portal
