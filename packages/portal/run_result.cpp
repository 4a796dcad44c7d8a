#include "portal/portal.hpp"

namespace vesk::portal {

namespace {

// A run that pointed to a stored packet says so last; a landed packet adds nothing.
void add_landing(core::Json& out, const RunResult& result) {
  if (result.landed) return;
  out["landed"] = false;
  out["identical_to"] = result.packet_id;
}

}  // namespace

std::string portal_name(Portal portal) {
  switch (portal) {
    case Portal::antenati:
      return "antenati";
    case Portal::ancestry:
      return "ancestry";
    case Portal::fs:
      break;
  }
  return "fs";
}

std::string packet_prefix(Portal portal) {
  switch (portal) {
    case Portal::antenati:
      return "ep_ant_";
    case Portal::ancestry:
      return "ep_anc_";
    case Portal::fs:
      break;
  }
  return "ep_fs_";
}

bool is_rehearsal_mode(std::string_view mode) { return mode != "live"; }

RunResult run_result(Portal portal, const std::string& mode, const Landing& landing) {
  RunResult result;
  result.portal = portal;
  result.mode = mode;
  result.packet_id = landing.packet_id;
  result.packet_path = landing.path;
  result.landed = landing.landed;
  return result;
}

core::Json RunResult::to_json() const {
  // Each portal keeps the members and order its results have always had: --json readers depend on them.
  core::Json out = core::Json::object();
  if (portal == Portal::antenati) {
    out["packet_id"] = packet_id;
    out["packet_path"] = packet_path.string();
    out["local_path"] = image.local_path;
    out["sha256"] = image.sha256;
    out["iiif_ref"] = image.iiif_ref;
    out["mode"] = mode;
    if (budget) out["budget_spent"] = budget->to_json();
    add_landing(out, *this);
    return out;
  }
  const bool fs_live = portal == Portal::fs && mode == "live";
  out["mode"] = mode;
  if (fs_live) out["client_mode"] = client_mode;
  out["task_id"] = task_id;
  out["packet_id"] = packet_id;
  out["packet_path"] = packet_path.string();
  out["portal"] = portal_name(portal);
  if (portal == Portal::ancestry) {
    out["synthetic"] = true;
    add_landing(out, *this);
    return out;
  }
  out["ark"] = ark;
  if (fs_live) {
    if (budget) out["budget"] = budget->to_json();
    out["compat_review_url"] = compat_review_url;
    out["synthetic"] = true;
    add_landing(out, *this);
  } else {
    out["output_dir"] = output_dir;
    out["synthetic"] = true;
    add_landing(out, *this);
    // The cassette's budget is what run_task charged around it, so it has always come last.
    if (budget) out["budget"] = budget->to_json();
  }
  return out;
}

std::string not_landed_line(const RunResult& result) {
  if (result.landed) return {};
  return "an identical packet is already there: " + result.packet_id + "; no copy landed\n";
}

}  // namespace vesk::portal
