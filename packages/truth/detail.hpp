#pragma once

#include <filesystem>
#include <optional>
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

// Merge the proposal's fact into its individual (the approval edit) and return what it did to values that
// were there: the tree's earlier values, to be shown before and warned about after.
std::vector<FactChange> apply_proposal_fact(GedcomLine& indi, const Proposal& proposal);

// The proposal's xref when it is text, else empty (matches no record).
std::string proposal_xref(const Proposal& proposal);

// Record a truth act in the project's audit log.
void audit_truth(const std::filesystem::path& project_dir, const std::string& event, const std::string& object,
                 const core::Json& extra, const std::string& actor);

}  // namespace vesk::truth::detail
