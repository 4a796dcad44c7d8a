// Proposal files: any bytes stored as a proposal are read, reviewed, approved and rejected without
// anything but an operator's message, and an approval never adds, removes or renames a record of the tree.
#include "fuzz/targets/truth_vault.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "truth/gedcom.hpp"
#include "truth/truth.hpp"

namespace vesk::fuzz {

namespace {

constexpr const char* TREE =
    "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Anna /Rossi/\n1 BIRT\n2 DATE 1 JAN 1900\n"
    "0 @I2@ INDI\n1 NAME Luigi /Bianchi/\n0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n0 TRLR\n";

std::vector<std::string> record_heads(const truth::GedcomDocument& doc) {
  std::vector<std::string> out;
  for (const auto& r : doc.records) out.push_back(r.xref + " " + r.tag);
  return out;
}

}  // namespace

int fuzz_proposal(const uint8_t* data, size_t size) {
  TruthVault& v = TruthVault::get();
  const auto proposal_file = v.project / truth::PROPOSALS_DIR / "prop_fuzz.json";
  const auto tree_file = v.project / truth::TRUTH_GED_REL;
  fs::create_directories(proposal_file.parent_path());
  fs::create_directories(tree_file.parent_path());
  write_plain(tree_file, TREE);
  const auto before = record_heads(truth::parse_gedcom(TREE));

  write_plain(proposal_file, as_text(data, size));
  try {
    truth::load_proposal(v.resolved, "prop_fuzz");
    truth::review_proposals(v.resolved, std::string("pending"));
  } catch (const core::Error& e) {
    refused(e);
  }
  try {
    truth::Proposal approved = truth::approve_proposal(v.resolved, "prop_fuzz", "fuzz", "operator", std::nullopt);
    expect(approved.status == "approved", "an approval did not mark the proposal approved");
    truth::GedcomDocument after = truth::load_gedcom(tree_file);
    expect(record_heads(after) == before, "an approval changed the tree's records");
  } catch (const core::Error& e) {
    refused(e);
  }

  write_plain(proposal_file, as_text(data, size));
  try {
    truth::Proposal rejected = truth::reject_proposal(v.resolved, "prop_fuzz", "fuzz");
    expect(rejected.status == "rejected", "a rejection did not mark the proposal rejected");
  } catch (const core::Error& e) {
    refused(e);
  }
  return 0;
}

}  // namespace vesk::fuzz
