#include <string>

#include "core/errors.hpp"
#include "truth/detail.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

std::string channel_or_operator(const std::string& channel) { return channel.empty() ? "operator" : channel; }

// A date or place is text (a bare number such as a year is read as its digits); null or missing means none.
std::optional<std::string> fact_text(const core::Json& fact, const char* key) {
  if (!fact.contains(key) || fact[key].is_null()) return std::nullopt;
  const core::Json& value = fact[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return core::json_as_text(value);
  throw core::InvalidValue(std::string("proposal fact.") + key + " must be text");
}

}  // namespace

fs::path truth_ged_path(const std::string& project_id, const VaultRoot& vault_root) {
  return vault::ensure_project(project_id, vault_root) / TRUTH_GED_REL;
}

fs::path import_gedcom(const std::string& project_id, const fs::path& source, const std::string& channel,
                       const std::optional<std::string>& prebind_token, const VaultRoot& vault_root,
                       const std::function<void(const std::string&)>& on_note) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw core::NotFound("GEDCOM not found: " + source.string());
  fs::path path = truth_ged_path(project_id, vault_root);
  fs::create_directories(path.parent_path());
  // Read whole before the guard is asked, so a bad file never replaces a good tree. No tree is built: the
  // written form goes into the new file line by line (a tree takes many times the file's size in memory).
  GedcomSourceEncoding found;
  write_truth_gedcom_streamed(
      path,
      [&](core::AtomicFile& file) {
        found = write_gedcom_formatted(source, [&](std::string_view piece) { file.write(piece); });
      },
      channel_or_operator(channel), prebind_token, "import_truth");
  if (std::string note = found.note(); !note.empty() && on_note) on_note(note);
  return path;
}

GedcomDocument load_truth_gedcom(const std::string& project_id, const VaultRoot& vault_root) {
  fs::path path = truth_ged_path(project_id, vault_root);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project_id);
  return load_gedcom(path);
}

core::Json approve_proposal(const std::string& project_id, const std::string& proposal_id,
                            const std::string& approved_by, const std::string& channel,
                            const std::optional<std::string>& prebind_token, const VaultRoot& vault_root) {
  core::Json proposal = load_proposal(project_id, proposal_id, vault_root);
  detail::require_pending(proposal, proposal_id);

  fs::path path = truth_ged_path(project_id, vault_root);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project_id);

  // Only the individual's record is built as lines; the rest of the tree is copied through in its
  // written form. The edit runs once the whole file has read well, as after loading the whole tree.
  const core::Json xref = proposal.contains("xref") ? proposal["xref"] : core::Json();
  auto edit = [&](GedcomLine& indi) {
    if (indi.tag != "INDI") throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(xref));
    const core::Json fact =
        proposal.contains("fact") && proposal["fact"].is_object() ? proposal["fact"] : core::Json::object();
    if (!fact.contains("tag") || !fact["tag"].is_string() || fact["tag"].get_ref<const std::string&>().empty()) {
      throw core::InvalidValue("proposal fact.tag required");
    }
    std::optional<std::string> date = fact_text(fact, "date");
    if (date && !date->empty()) date = iso_date_to_gedcom(*date);
    std::optional<std::string> place = fact_text(fact, "place");
    const core::Json packet_id =
        proposal.contains("evidence_packet_id") ? proposal["evidence_packet_id"] : core::Json();
    std::string note = "from evidence " + core::json_as_text(packet_id) + "; HUMAN_GATE approved";
    // The edit refuses any value that would not read back as one line, so a crafted proposal cannot
    // add records to the tree.
    set_or_update_fact(indi, fact["tag"].get<std::string>(), date, place, note, std::string("HUMAN_APPROVED"));
  };
  // A missing or non-text xref matches no record, after the file has still been read whole.
  std::optional<std::string> tree =
      rewrite_record_in_file(path, xref.is_string() ? xref.get_ref<const std::string&>() : std::string_view(), edit);
  if (!tree) throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(xref));

  // The tree goes first: should saving the proposal fail, approving again rewrites the same lines.
  write_truth_gedcom_text(path, *tree, channel_or_operator(channel), prebind_token, "write_truth");
  proposal["status"] = "approved";
  proposal["approved_by"] = approved_by;
  save_proposal(project_id, proposal, vault_root);
  return proposal;
}

}  // namespace vesk::truth
