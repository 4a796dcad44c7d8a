#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "truth/truth.hpp"

// Helpers shared by the proposal, approval, history and review code; not part of the package's interface.
namespace vesk::truth::detail {

// Return the lower-case base letters of a Latin letter with a diacritic, U+00C0..U+017F ("e" for "É", "ss" for
// "ß"); empty for any other character. Names and places fold through this one table.
std::string_view latin_base(char32_t c);

// Throw InvalidValue unless the proposal's status is "pending": both end states are final.
void require_pending(const Proposal& proposal, const std::string& proposal_id);

// Throw PermissionRefused unless the channel has standing for a write of truth.ged.
void require_standing(const std::string& channel, const std::optional<std::string>& prebind_token, Intent intent,
                      const std::optional<std::string>& claim_text = std::nullopt);

// Keep the tree as it stands in the history store and return its hash (none when there is no tree). A tree
// the index does not end with (written outside the kit, or before history was kept) is recorded as "found".
std::optional<std::string> keep_current_tree(const std::filesystem::path& project_dir, const std::string& actor);

// After truth.ged was written with the text hashing to `after`: keep it in the store and append its index
// entry; return the entry's number.
long long record_change(const std::filesystem::path& project_dir, const std::string& action,
                        const std::string& actor, const core::Json& subject, const std::optional<std::string>& before,
                        const std::string& after);

// What a citation of an approval holds, its pointers resolved.
struct CitationParts {
  std::string source_xref;               // "@S3@"
  std::string page;                      // where in the source: the record locator
  std::string transcript;                // the text read from the record, when there is one
  std::vector<std::string> media_xrefs;  // the scans, "@O1@"
  std::vector<std::string> notes;        // provenance and replaced values
  std::optional<int> quay;               // 0..3 from the packet's confidence
};

// How one fact was merged into a person's record.
struct FactMerge {
  MergeKind kind = MergeKind::new_event;
  std::vector<FactChange> changes;  // the proposal's date and place beside the tree's
};

// Return a line of `tag` at `level` holding text that may be long (CONC) or hold line breaks (CONT).
GedcomLine text_line(long long level, const std::string& tag, std::string_view text);

// Return a citation (level 0; the caller sets its levels) of the parts, its lines in the order of the
// standard's source citation: PAGE, DATA/TEXT, OBJE, NOTE, QUAY.
GedcomLine citation_line(const CitationParts& parts);

// Merge the proposal's fact into its individual with a citation of `parts`: a new event, a citation on the
// event that already says it, a missing value filled in, a further event of a once-only fact, or (with
// options.replace) the proposal's value in place of the tree's. No other line of the record is removed or
// changed.
FactMerge merge_fact(GedcomLine& indi, const Proposal& proposal, const CitationParts& parts,
                     const ApproveOptions& options);

// What an approval writes: the whole new tree text and how the fact landed.
struct ApprovalEdit {
  std::string text;
  FactMerge merge;
  bool synthetic = false;  // the packet is rehearsal data
};

// Build the tree text an approval writes from the tree file: the fact merged into its person, cited from the
// packet's source, with the SOUR and OBJE records the citation points to (an identical one the tree holds is
// reused; new ones go before the trailer). Writes nothing.
ApprovalEdit approval_edit(const vault::Project& project, const std::filesystem::path& tree,
                           const Proposal& proposal, const ApproveOptions& options);

// The citation parts for a preview, with placeholder pointers: what the packet would be cited as.
CitationParts preview_citation(const vault::Project& project, const Proposal& proposal);

// The marks approvals leave under people: (person xref, "from evidence <packet>; HUMAN_GATE approved").
using ApprovalMarks = std::set<std::pair<std::string, std::string>>;

// Return the approval marks a tree text holds, each under the record it stands in.
ApprovalMarks approval_marks_in_text(std::string_view text);
ApprovalMarks approval_marks_in_file(const std::filesystem::path& path);

// The mark an approval of this proposal leaves.
std::pair<std::string, std::string> approval_mark(const Proposal& proposal);

// Put the approved proposals whose marks the tree held before a change (`before`) and holds no more (`after`)
// back to pending, each recorded in the audit log as truth.reopen with the act that took it out. Return their
// ids.
std::vector<std::string> reopen_taken_out(const vault::Project& project, const ApprovalMarks& before,
                                          const ApprovalMarks& after, const std::string& act, long long entry,
                                          const std::string& actor);

// As reopen_taken_out for a change between two versions kept in history (by their digests).
std::vector<std::string> reopen_after_change(const vault::Project& project, const std::optional<std::string>& before,
                                             const std::string& after, const std::string& act, long long entry,
                                             const std::string& actor);

// The proposal's xref when it is text, else empty (matches no record).
std::string proposal_xref(const Proposal& proposal);

// Record a truth act in the project's audit log.
void audit_truth(const std::filesystem::path& project_dir, const std::string& event, const std::string& object,
                 const core::Json& extra, const std::string& actor);

}  // namespace vesk::truth::detail
