#include "portal/portal.hpp"

#include "core/time.hpp"
#include "playbook/playbook.hpp"
#include "truth/truth.hpp"

namespace vesk::portal {

core::Json candidate_packet(const Candidate& c) {
  core::Json claim = core::Json::object();
  claim["fact"] = c.fact;
  claim["date"] = c.date;
  claim["place"] = c.place;
  claim["note"] = c.note;

  core::Json source = core::Json::object();
  source["kind"] = c.source_kind;
  source["ref"] = c.source_ref;
  source["retrieved"] = core::local_date_today();
  source["local_path"] = c.local_path;

  core::Json packet = core::Json::object();
  packet["packet_id"] = c.packet_id ? *c.packet_id : new_packet_id(packet_prefix(c.portal));
  packet["portal"] = portal_name(c.portal);
  packet["person_refs"] = c.person_refs.empty() ? std::vector<std::string>{playbook::UNKNOWN_XREF} : c.person_refs;
  packet["claim"] = std::move(claim);
  packet["status"] = "CANDIDATE";
  packet["source"] = std::move(source);
  packet["added_by"] = "agent";
  packet["merge"] = truth::HUMAN_GATE_REQUIRED;
  for (auto it = c.members.begin(); it != c.members.end(); ++it) packet[it.key()] = it.value();
  // Rehearsal data says so in the packet itself, so that review, approval and status can keep it out of real work.
  if (is_rehearsal_mode(c.mode)) packet["synthetic"] = true;
  return truth::validate_evidence_packet(packet);
}

}  // namespace vesk::portal
