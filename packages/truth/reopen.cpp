// Which approvals a tree holds, read from the marks they leave, so that a change that takes a fact out of the
// tree (undo, restore, a new import) puts its proposal back in the review queue.

#include <string>
#include <vector>

#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"
#include "truth/detail.hpp"
#include "truth/truth.hpp"

namespace vesk::truth::detail {

namespace {

constexpr std::string_view MARK_HEAD = "from evidence ";
constexpr std::string_view MARK_TAIL = "; HUMAN_GATE approved";

}  // namespace

std::pair<std::string, std::string> approval_mark(const Proposal& proposal) {
  return {proposal_xref(proposal), std::string(MARK_HEAD) + core::json_as_text(proposal.member("evidence_packet_id")) +
                                       std::string(MARK_TAIL)};
}

ApprovalMarks approval_marks_in_text(std::string_view text) {
  ApprovalMarks marks;
  std::string record;
  scan_gedcom_text(
      text,
      [&](const GedcomFields& f) {
        if (f.level == 0) {
          record = std::string(f.xref);
          return;
        }
        if (f.tag == "NOTE" && f.value.starts_with(MARK_HEAD) && f.value.ends_with(MARK_TAIL)) {
          marks.emplace(record, std::string(f.value));
        }
      },
      GedcomScanOptions{true});
  return marks;
}

ApprovalMarks approval_marks_in_file(const std::filesystem::path& path) {
  // Within an open change the tree or history object just written is still staged: read it as the change leaves it.
  const std::filesystem::path current = vault::read_path(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(current, ec)) return {};
  return approval_marks_in_text(core::read_file(current));
}

std::vector<std::string> reopen_taken_out(const vault::Project& project, const ApprovalMarks& before,
                                          const ApprovalMarks& after, const std::string& act, long long entry,
                                          const std::string& actor) {
  std::vector<std::string> reopened;
  for (Proposal& proposal : review_proposals(project, std::string("approved"))) {
    auto mark = approval_mark(proposal);
    if (!before.count(mark) || after.count(mark)) continue;
    proposal.status = "pending";
    proposal.approved_by.reset();
    proposal.extra["approved_by"] = nullptr;
    core::Json why = core::Json::object();
    why["by"] = act;
    if (entry > 0) why["history_entry"] = entry;
    proposal.extra["reopened"] = why;
    save_proposal(project, proposal);
    core::Json extra = core::Json::object();
    extra["by"] = act;
    if (entry > 0) extra["history_entry"] = entry;
    extra["xref"] = mark.first;
    extra["packet_id"] = proposal.member("evidence_packet_id");
    audit_truth(project.ensure(), "truth.reopen", proposal.proposal_id, extra, actor);
    reopened.push_back(proposal.proposal_id);
  }
  return reopened;
}

std::vector<std::string> reopen_after_change(const vault::Project& project, const std::optional<std::string>& before,
                                             const std::string& after, const std::string& act, long long entry,
                                             const std::string& actor) {
  if (!before) return {};
  const std::filesystem::path dir = project.ensure() / HISTORY_DIR;
  return reopen_taken_out(project, approval_marks_in_file(dir / (*before + ".ged")),
                          approval_marks_in_file(dir / (after + ".ged")), act, entry, actor);
}

}  // namespace vesk::truth::detail
