#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

[[noreturn]] void bad_proposal_id(const std::string& proposal_id) {
  throw core::InvalidValue("invalid proposal_id: '" + proposal_id + "'");
}

// The id names the proposal's file, so it must stay one segment inside proposals/.
void screen_proposal_id(const std::string& proposal_id) {
  if (!is_single_segment(proposal_id)) bad_proposal_id(proposal_id);
}

std::string new_proposal_id() {
  std::string hex;
  for (char c : core::uuid4()) {
    if (c != '-') hex.push_back(c);
    if (hex.size() == 12) break;
  }
  return "prop_" + hex;
}

fs::path proposals_dir(const vault::Project& project) {
  return project.ensure() / PROPOSALS_DIR;
}

bool is_json_file_name(const std::string& name) {
  // Hidden files (our own half-written temporaries among them) are not proposals.
  return name.size() > 5 && name.front() != '.' && name.ends_with(".json");
}

// A proposal file must be an object whose proposal_id is the file's own name: anything else could
// make a later save write to another file.
const core::Json& check_proposal_file(const core::Json& data, const fs::path& path, const std::string& stem) {
  if (!data.is_object() || !data.contains("proposal_id") || !data["proposal_id"].is_string() ||
      data["proposal_id"].get_ref<const std::string&>() != stem) {
    throw core::InvalidValue("invalid proposal file: " + path.string());
  }
  return data;
}

}  // namespace

namespace detail {

void require_pending(const Proposal& proposal, const std::string& proposal_id) {
  if (!proposal.is_pending()) {
    throw core::InvalidValue("proposal " + proposal_id + " is not pending (status='" +
                             core::json_as_text(proposal.member("status")) + "')");
  }
}

}  // namespace detail

namespace {

Proposal make_proposal(const vault::Project& project, const std::string& packet_id,
                       const std::optional<std::string>& proposal_id, ExistingProposal existing,
                       const std::optional<std::string>& actor) {
  EvidencePacket packet = load_evidence_packet(project, packet_id);
  if (existing == ExistingProposal::refuse) {
    for (const auto& other : review_proposals(project, std::nullopt)) {
      if (other.evidence_packet_id != packet_id || !other.status) continue;
      const std::string& word = *other.status;
      if (word != "pending" && word != "approved") continue;
      const std::string& id = other.proposal_id;
      throw core::AlreadyExists("packet " + packet_id + " already has " + (word == "pending" ? "a pending" : "an approved") +
                                " proposal: " + id +
                                (word == "pending" ? " (see it with: vesk truth review --project " + project.id() +
                                                         "; reject it first to propose the packet again)"
                                                   : " (its fact is in the tree; see: vesk truth history --project " +
                                                         project.id() + ")"));
    }
  }
  const core::Json& claim = packet.claim;
  const core::Json& fact = claim["fact"];
  if (!fact.is_string() || fact.get_ref<const std::string&>().empty()) {
    throw core::InvalidValue("claim.fact must be a non-empty string");
  }

  std::string id = proposal_id ? *proposal_id : new_proposal_id();
  static const core::Regex PROPOSAL_ID("prop_[A-Za-z0-9_]+");
  if (!PROPOSAL_ID.full_match(id)) bad_proposal_id(id);

  const core::Json& person = packet.person_refs.front();
  static const core::Regex PERSON_XREF("@[^@]+@");
  if (!person.is_string() || !PERSON_XREF.full_match(person.get_ref<const std::string&>())) {
    throw core::InvalidValue("invalid person xref: '" + core::json_as_text(person) + "'");
  }

  Proposal proposal;
  proposal.proposal_id = id;
  proposal.xref = person.get<std::string>();
  proposal.fact["tag"] = fact;
  proposal.fact["date"] = claim.contains("date") ? claim["date"] : core::Json();
  proposal.fact["place"] = claim.contains("place") ? claim["place"] : core::Json();
  proposal.evidence_packet_id = packet_id;
  proposal.status = "pending";

  fs::path dir = proposals_dir(project);
  fs::create_directories(dir);
  fs::path path = dir / (id + ".json");
  // Proposal and audit entry are made together or not at all. A proposal that already exists is never
  // overwritten (writers of the project take its lock, so none can come between the check and the change).
  vault::Change change(dir.parent_path());
  std::error_code exists_ec;
  if (fs::exists(fs::symlink_status(path, exists_ec))) throw core::AlreadyExists("proposal already exists: " + id);
  core::AtomicFile file(vault::write_target(path));
  file.write(core::dump_json(proposal.to_json()));
  if (!file.commit_exclusive()) throw core::AlreadyExists("proposal already exists: " + id);
  core::Json extra = core::Json::object();
  extra["packet_id"] = packet_id;
  extra["xref"] = person;
  extra["fact"] = proposal.fact;
  detail::audit_truth(dir.parent_path(), "truth.propose", id, extra, audit::actor_or_os_user(actor));
  change.commit();
  return proposal;
}

}  // namespace

Proposal propose_from_packet(const vault::Project& project, const std::string& packet_id,
                             const std::optional<std::string>& proposal_id) {
  return make_proposal(project, packet_id, proposal_id, ExistingProposal::allow, std::nullopt);
}

Proposal propose_packet(const vault::Project& project, const std::string& packet_id, ExistingProposal existing,
                        const std::optional<std::string>& actor) {
  return make_proposal(project, packet_id, std::nullopt, existing, actor);
}

fs::path proposal_path(const vault::Project& project, const std::string& proposal_id) {
  screen_proposal_id(proposal_id);
  return proposals_dir(project) / (proposal_id + ".json");
}

Proposal load_proposal(const vault::Project& project, const std::string& proposal_id) {
  fs::path path = proposal_path(project, proposal_id);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("proposal not found: " + proposal_id);
  core::Json data = core::read_json_file(path);
  return Proposal::from_json(check_proposal_file(data, path, proposal_id));
}

fs::path save_proposal(const vault::Project& project, const Proposal& proposal) {
  fs::path path = proposal_path(project, proposal.proposal_id);
  fs::create_directories(path.parent_path());
  core::write_json_file(vault::write_target(path), proposal.to_json());
  return path;
}

std::vector<Proposal> review_proposals(const vault::Project& project, const std::optional<std::string>& status) {
  fs::path dir = proposals_dir(project);
  std::vector<Proposal> out;
  for (const auto& name : core::list_dir_sorted(dir)) {
    std::error_code ec;
    if (!is_json_file_name(name) || !fs::is_regular_file(dir / name, ec)) continue;
    core::Json data = core::read_json_file(dir / name);
    Proposal proposal = Proposal::from_json(check_proposal_file(data, dir / name, name.substr(0, name.size() - 5)));
    if (status && proposal.status != *status) continue;
    out.push_back(std::move(proposal));
  }
  return out;
}

Proposal reject_proposal(const vault::Project& project, const std::string& proposal_id, const std::string& rejected_by,
                         const std::optional<std::string>& reason, const std::optional<std::string>& actor) {
  Proposal proposal = load_proposal(project, proposal_id);
  detail::require_pending(proposal, proposal_id);
  // Proposal and audit entry are made together or not at all.
  vault::Change change(project.ensure());
  proposal.mark_rejected(rejected_by, reason && !core::trim(*reason).empty() ? reason : std::nullopt);
  save_proposal(project, proposal);
  core::Json extra = core::Json::object();
  extra["rejected_by"] = rejected_by;
  if (core::Json why = proposal.member("reason"); !why.is_null() || proposal.extra.contains("reason")) {
    extra["reason"] = why;
  }
  detail::audit_truth(project.ensure(), "truth.reject", proposal_id, extra,
                      audit::actor_or_os_user(actor));
  change.commit();
  return proposal;
}

}  // namespace vesk::truth
