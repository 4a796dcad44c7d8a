#include <string>
#include <vector>

#include "core/errors.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

namespace {

constexpr const char* PACKET_MEMBERS[] = {"packet_id", "status", "portal", "source", "person_refs", "added_by",
                                          "claim",     "merge"};
constexpr const char* PACKET_ORDER[] = {"packet_id", "portal", "person_refs", "claim",
                                        "status",    "source", "added_by",    "merge"};

core::Json packet_member(const EvidencePacket& p, const std::string& key) {
  if (key == "packet_id") return p.packet_id;
  if (key == "portal") return p.portal;
  if (key == "person_refs") return p.person_refs;
  if (key == "claim") return p.claim;
  if (key == "status") return p.status;
  if (key == "source") return p.source;
  if (key == "added_by") return p.added_by;
  return p.merge;
}

bool is_packet_member(const std::string& key) {
  for (const char* k : PACKET_MEMBERS) {
    if (key == k) return true;
  }
  return false;
}

// The members a proposal always has, in the order a new one is written, then those it may gain.
constexpr const char* PROPOSAL_ALWAYS[] = {"proposal_id", "xref", "fact", "evidence_packet_id", "status",
                                           "approved_by"};
constexpr const char* PROPOSAL_LATER[] = {"rejected_by", "reason"};

std::optional<std::string> text_of(const core::Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The typed value of a known member; none when the field is empty (the value read, if any, then stands).
std::optional<core::Json> proposal_member(const Proposal& p, const std::string& key) {
  auto text = [](const std::optional<std::string>& v) { return v ? std::optional<core::Json>(*v) : std::nullopt; };
  if (key == "proposal_id") return core::Json(p.proposal_id);
  if (key == "xref") return text(p.xref);
  if (key == "fact") return p.fact.is_null() ? std::nullopt : std::optional<core::Json>(p.fact);
  if (key == "evidence_packet_id") return text(p.evidence_packet_id);
  if (key == "status") return text(p.status);
  if (key == "approved_by") return text(p.approved_by);
  if (key == "rejected_by") return text(p.rejected_by);
  if (key == "reason") return text(p.reason);
  return std::nullopt;
}

bool is_always(const std::string& key) {
  for (const char* k : PROPOSAL_ALWAYS) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

EvidencePacket EvidencePacket::from_json(const core::Json& data) {
  validate_evidence_packet(data);
  EvidencePacket p;
  p.packet_id = data["packet_id"].get<std::string>();
  p.portal = data["portal"];
  p.person_refs = data["person_refs"].get<std::vector<core::Json>>();
  p.claim = data["claim"];
  p.status = data["status"];
  p.source = data["source"];
  p.added_by = data["added_by"];
  p.merge = data["merge"].get<std::string>();
  p.extra = data;
  return p;
}

core::Json EvidencePacket::to_json() const {
  core::Json out = core::Json::object();
  // A packet made in code has none of its own members in `extra`: they lead, as every writer orders them.
  if (!extra.contains("packet_id")) {
    for (const char* key : PACKET_ORDER) out[key] = packet_member(*this, key);
  }
  for (const auto& item : extra.items()) {
    out[item.key()] = is_packet_member(item.key()) ? packet_member(*this, item.key()) : item.value();
  }
  for (const char* key : PACKET_ORDER) {
    if (!out.contains(key)) out[key] = packet_member(*this, key);
  }
  return out;
}

Proposal Proposal::from_json(const core::Json& data) {
  if (!data.is_object()) throw core::InvalidValue("proposal must be a JSON object");
  Proposal p;
  p.proposal_id = text_of(data, "proposal_id").value_or("");
  p.xref = text_of(data, "xref");
  p.fact = data.contains("fact") ? data["fact"] : core::Json();
  p.evidence_packet_id = text_of(data, "evidence_packet_id");
  p.status = text_of(data, "status");
  p.approved_by = text_of(data, "approved_by");
  p.rejected_by = text_of(data, "rejected_by");
  p.reason = text_of(data, "reason");
  p.extra = data;
  return p;
}

core::Json Proposal::to_json() const {
  core::Json out = core::Json::object();
  for (const auto& item : extra.items()) {
    std::optional<core::Json> typed = proposal_member(*this, item.key());
    out[item.key()] = typed ? *typed : item.value();
  }
  // Members set since reading follow in their fixed order, as a change to the file appends them; a proposal
  // made in code has every member a new one has.
  const bool made_here = extra.empty();
  for (const auto& group : {std::vector<const char*>(std::begin(PROPOSAL_ALWAYS), std::end(PROPOSAL_ALWAYS)),
                            std::vector<const char*>(std::begin(PROPOSAL_LATER), std::end(PROPOSAL_LATER))}) {
    for (const char* key : group) {
      if (out.contains(key)) continue;
      std::optional<core::Json> typed = proposal_member(*this, key);
      if (typed) {
        out[key] = *typed;
      } else if (made_here && is_always(key)) {
        out[key] = nullptr;
      }
    }
  }
  return out;
}

core::Json Proposal::member(const char* key) const {
  if (auto typed = proposal_member(*this, key)) return *typed;
  auto it = extra.find(key);
  return it == extra.end() ? core::Json() : *it;
}

std::string Proposal::fact_tag() const {
  return fact.is_object() && fact.contains("tag") && fact["tag"].is_string() ? fact["tag"].get<std::string>()
                                                                              : std::string();
}

void Proposal::mark_approved(const std::string& by) {
  status = "approved";
  approved_by = by;
}

void Proposal::mark_rejected(const std::string& by, const std::optional<std::string>& why) {
  status = "rejected";
  approved_by.reset();
  // null, not the value read, and written where it stood or else after status: approved by no one
  if (!extra.empty()) extra["approved_by"] = nullptr;
  rejected_by = by;
  if (why) reason = *why;
}

std::vector<core::Json> to_json(const std::vector<EvidencePacket>& packets) {
  std::vector<core::Json> out;
  for (const auto& p : packets) out.push_back(p.to_json());
  return out;
}

std::vector<core::Json> to_json(const std::vector<Proposal>& proposals) {
  std::vector<core::Json> out;
  for (const auto& p : proposals) out.push_back(p.to_json());
  return out;
}

}  // namespace vesk::truth
