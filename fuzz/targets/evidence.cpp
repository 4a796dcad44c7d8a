// Evidence packets: any JSON either fails validation with an operator's message or is stored inside the
// project's evidence folder, and a stored packet either becomes a proposal or is refused with one.
#include "fuzz/targets/truth_vault.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "truth/truth.hpp"

namespace vesk::fuzz {

int fuzz_evidence(const uint8_t* data, size_t size) {
  core::Json packet;
  try {
    packet = core::parse_json(as_text(data, size));
  } catch (const core::Error& e) {
    refused(e);
    return 0;
  }
  try {
    truth::validate_evidence_packet(packet);
  } catch (const core::Error& e) {
    refused(e);
    return 0;
  }

  TruthVault& v = TruthVault::get();
  const auto evidence_dir = v.project / truth::EVIDENCE_DIR;
  const auto proposals_dir = v.project / truth::PROPOSALS_DIR;
  std::error_code ec;
  try {
    fs::path stored;
    try {
      stored = truth::accept_evidence_packet(v.resolved, packet);
    } catch (const core::Error& e) {
      refused(e);  // a valid packet may still not be storable, such as an id too long for a file name
      fs::remove_all(evidence_dir, ec);
      return 0;
    }
    expect(core::resolve_path(stored).parent_path() == core::resolve_path(evidence_dir),
           "an accepted packet was stored outside the evidence folder: " + stored.string());
    auto listed = truth::list_evidence_packets(v.resolved);
    expect(listed.size() == 1, "the stored packet does not list back");
    const std::string packet_id = packet["packet_id"].get<std::string>();
    try {
      truth::Proposal proposal = truth::propose_from_packet(v.resolved, packet_id, std::string("prop_fuzz"));
      expect(proposal.status == "pending", "a new proposal is not pending");
      truth::load_proposal(v.resolved, "prop_fuzz");
    } catch (const core::Error& e) {
      refused(e);
    }
  } catch (...) {
    fs::remove_all(evidence_dir, ec);
    fs::remove_all(proposals_dir, ec);
    throw;
  }
  fs::remove_all(evidence_dir, ec);
  fs::remove_all(proposals_dir, ec);
  return 0;
}

}  // namespace vesk::fuzz
