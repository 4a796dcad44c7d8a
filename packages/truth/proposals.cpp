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
  return name.size() > 5 && name.front() != '.' && name.compare(name.size() - 5, 5, ".json") == 0;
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

void require_pending(const core::Json& proposal, const std::string& proposal_id) {
  const core::Json status = proposal.contains("status") ? proposal["status"] : core::Json();
  if (!status.is_string() || status.get_ref<const std::string&>() != "pending") {
    throw core::InvalidValue("proposal " + proposal_id + " is not pending (status='" + core::json_as_text(status) +
                             "')");
  }
}

}  // namespace detail

namespace {

core::Json make_proposal(const vault::Project& project, const std::string& packet_id,
                         const std::optional<std::string>& proposal_id, ExistingProposal existing,
                         const std::optional<std::string>& actor) {
  core::Json packet = load_evidence_packet(project, packet_id);
  if (existing == ExistingProposal::refuse) {
    for (const auto& other : review_proposals(project, std::nullopt)) {
      const core::Json& from = other.contains("evidence_packet_id") ? other["evidence_packet_id"] : core::Json();
      const core::Json& status = other.contains("status") ? other["status"] : core::Json();
      if (!from.is_string() || from.get_ref<const std::string&>() != packet_id || !status.is_string()) continue;
      const std::string& word = status.get_ref<const std::string&>();
      if (word != "pending" && word != "approved") continue;
      std::string id = core::json_as_text(other["proposal_id"]);
      throw core::AlreadyExists("packet " + packet_id + " already has " + (word == "pending" ? "a pending" : "an approved") +
                                " proposal: " + id +
                                (word == "pending" ? " (see it with: vesk truth review --project " + project.id() +
                                                         "; reject it first to propose the packet again)"
                                                   : " (its fact is in the tree; see: vesk truth history --project " +
                                                         project.id() + ")"));
    }
  }
  const core::Json& claim = packet["claim"];
  const core::Json& fact = claim["fact"];
  if (!fact.is_string() || fact.get_ref<const std::string&>().empty()) {
    throw core::InvalidValue("claim.fact must be a non-empty string");
  }

  std::string id = proposal_id ? *proposal_id : new_proposal_id();
  static const core::Regex PROPOSAL_ID("prop_[A-Za-z0-9_]+");
  if (!PROPOSAL_ID.full_match(id)) bad_proposal_id(id);

  const core::Json& person = packet["person_refs"][0];
  static const core::Regex PERSON_XREF("@[^@]+@");
  if (!person.is_string() || !PERSON_XREF.full_match(person.get_ref<const std::string&>())) {
    throw core::InvalidValue("invalid person xref: '" + core::json_as_text(person) + "'");
  }

  core::Json proposal = core::Json::object();
  proposal["proposal_id"] = id;
  proposal["xref"] = person;
  proposal["fact"] = core::Json::object();
  proposal["fact"]["tag"] = fact;
  proposal["fact"]["date"] = claim.contains("date") ? claim["date"] : core::Json();
  proposal["fact"]["place"] = claim.contains("place") ? claim["place"] : core::Json();
  proposal["evidence_packet_id"] = packet_id;
  proposal["status"] = "pending";
  proposal["approved_by"] = nullptr;

  fs::path dir = proposals_dir(project);
  fs::create_directories(dir);
  fs::path path = dir / (id + ".json");
  // Exclusive creation: a proposal that already exists is never overwritten, even by a racing writer.
  core::AtomicFile file(path);
  file.write(core::dump_json(proposal));
  if (!file.commit_exclusive()) throw core::AlreadyExists("proposal already exists: " + id);
  core::Json extra = core::Json::object();
  extra["packet_id"] = packet_id;
  extra["xref"] = person;
  extra["fact"] = proposal["fact"];
  detail::audit_truth(dir.parent_path(), "truth.propose", id, extra, audit::actor_or_os_user(actor));
  return proposal;
}

}  // namespace

core::Json propose_from_packet(const vault::Project& project, const std::string& packet_id,
                               const std::optional<std::string>& proposal_id) {
  return make_proposal(project, packet_id, proposal_id, ExistingProposal::allow, std::nullopt);
}

core::Json propose_packet(const vault::Project& project, const std::string& packet_id, ExistingProposal existing,
                          const std::optional<std::string>& actor) {
  return make_proposal(project, packet_id, std::nullopt, existing, actor);
}

fs::path proposal_path(const vault::Project& project, const std::string& proposal_id) {
  screen_proposal_id(proposal_id);
  return proposals_dir(project) / (proposal_id + ".json");
}

core::Json load_proposal(const vault::Project& project, const std::string& proposal_id) {
  fs::path path = proposal_path(project, proposal_id);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("proposal not found: " + proposal_id);
  core::Json data = core::read_json_file(path);
  check_proposal_file(data, path, proposal_id);
  return data;
}

fs::path save_proposal(const vault::Project& project, const core::Json& proposal) {
  const core::Json id =
      proposal.is_object() && proposal.contains("proposal_id") ? proposal["proposal_id"] : core::Json();
  if (!id.is_string()) bad_proposal_id(core::json_as_text(id));
  fs::path path = proposal_path(project, id.get<std::string>());
  fs::create_directories(path.parent_path());
  core::write_json_file(path, proposal);
  return path;
}

std::vector<core::Json> review_proposals(const vault::Project& project, const std::optional<std::string>& status) {
  fs::path dir = proposals_dir(project);
  std::vector<core::Json> out;
  for (const auto& name : core::list_dir_sorted(dir)) {
    std::error_code ec;
    if (!is_json_file_name(name) || !fs::is_regular_file(dir / name, ec)) continue;
    core::Json data = core::read_json_file(dir / name);
    check_proposal_file(data, dir / name, name.substr(0, name.size() - 5));
    if (status) {
      const core::Json& s = data.contains("status") ? data["status"] : core::Json();
      if (!s.is_string() || s.get_ref<const std::string&>() != *status) continue;
    }
    out.push_back(std::move(data));
  }
  return out;
}

core::Json reject_proposal(const vault::Project& project, const std::string& proposal_id,
                           const std::string& rejected_by,
                           const std::optional<std::string>& reason, const std::optional<std::string>& actor) {
  core::Json proposal = load_proposal(project, proposal_id);
  detail::require_pending(proposal, proposal_id);
  proposal["status"] = "rejected";
  proposal["approved_by"] = nullptr;
  proposal["rejected_by"] = rejected_by;
  if (reason && !core::trim(*reason).empty()) proposal["reason"] = *reason;
  save_proposal(project, proposal);
  core::Json extra = core::Json::object();
  extra["rejected_by"] = rejected_by;
  if (proposal.contains("reason")) extra["reason"] = proposal["reason"];
  detail::audit_truth(project.ensure(), "truth.reject", proposal_id, extra,
                      audit::actor_or_os_user(actor));
  return proposal;
}

}  // namespace vesk::truth
