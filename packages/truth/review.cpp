#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

std::string text_member(const core::Json& object, const char* key) {
  return object.contains(key) && !object[key].is_null() ? core::json_as_text(object[key]) : std::string();
}

// The GEDCOM text split into lines without their line feeds (a final line feed ends the last line).
std::vector<std::string_view> lines_of(std::string_view text) { return core::split_lines(text); }

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, const std::string& before_label,
                         const std::string& after_label, size_t context) {
  if (before == after) return {};
  std::vector<std::string_view> a = lines_of(before), b = lines_of(after);
  // Only the middle that differs is compared line by line: an approval changes one record of a large tree.
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  size_t n = a.size() - prefix - suffix, m = b.size() - prefix - suffix;
  // The edit script of the middle: ' ' kept, '-' removed, '+' added, each with its line.
  std::vector<std::pair<char, std::string_view>> script;
  if (n * m <= 4000000) {
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        lcs[i][j] = a[prefix + i] == b[prefix + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
        script.emplace_back(' ', a[prefix + i]);
        ++i;
        ++j;
      } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        // Removed lines before added ones, as diff readers expect.
        script.emplace_back('-', a[prefix + i++]);
      } else {
        script.emplace_back('+', b[prefix + j++]);
      }
    }
  } else {
    // Too large a middle to align: shown as removed, then added.
    for (size_t i = 0; i < n; ++i) script.emplace_back('-', a[prefix + i]);
    for (size_t j = 0; j < m; ++j) script.emplace_back('+', b[prefix + j]);
  }
  // The whole file as one script, then cut into hunks with `context` unchanged lines around each change.
  std::vector<std::pair<char, std::string_view>> all;
  size_t lead = prefix > context ? prefix - context : 0;
  for (size_t i = lead; i < prefix; ++i) all.emplace_back(' ', a[i]);
  all.insert(all.end(), script.begin(), script.end());
  for (size_t i = 0; i < std::min(suffix, context); ++i) {
    all.emplace_back(' ', a[a.size() - suffix + i]);
  }
  // Line numbers (1-based) of each script line in the old and the new text.
  std::vector<size_t> old_no(all.size() + 1), new_no(all.size() + 1);
  old_no[0] = new_no[0] = lead + 1;
  for (size_t i = 0; i < all.size(); ++i) {
    old_no[i + 1] = old_no[i] + (all[i].first != '+' ? 1 : 0);
    new_no[i + 1] = new_no[i] + (all[i].first != '-' ? 1 : 0);
  }
  std::vector<size_t> changes;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].first != ' ') changes.push_back(i);
  }
  auto range = [](size_t from, size_t count) {
    return std::to_string(count == 0 ? from - 1 : from) + (count == 1 ? "" : "," + std::to_string(count));
  };
  std::string out = "--- " + before_label + "\n+++ " + after_label + "\n";
  for (size_t c = 0; c < changes.size();) {
    // Changes closer than twice the context share one hunk.
    size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] - changes[last] <= context * 2 + 1) ++last;
    size_t from = changes[c] > context ? changes[c] - context : 0;
    size_t to = std::min(all.size(), changes[last] + context + 1);
    size_t old_count = old_no[to] - old_no[from], new_count = new_no[to] - new_no[from];
    out += "@@ -" + range(old_no[from], old_count) + " +" + range(new_no[from], new_count) + " @@\n";
    for (size_t i = from; i < to; ++i) {
      out += all[i].first;
      out.append(all[i].second);
      out += "\n";
    }
    c = last + 1;
  }
  return out;
}

std::vector<std::string> unproposed_packets(const vault::Project& project) {
  std::set<std::string> proposed;
  for (const auto& proposal : review_proposals(project, std::nullopt)) {
    proposed.insert(text_member(proposal.extra, "evidence_packet_id"));
  }
  std::vector<std::string> out;
  for (const auto& packet : list_evidence_packets(project)) {
    if (!proposed.count(packet.packet_id)) out.push_back(packet.packet_id);
  }
  return out;
}

std::vector<ProposalPreview> preview_pending(const vault::Project& project) {
  std::vector<Proposal> pending = review_proposals(project, std::string("pending"));
  std::vector<ProposalPreview> out;
  if (pending.empty()) return out;
  std::optional<GedcomDocument> tree;
  std::error_code ec;
  if (fs::is_regular_file(truth_ged_path(project), ec)) tree = load_truth_gedcom(project);

  for (const auto& proposal : pending) {
    ProposalPreview preview;
    preview.proposal = proposal;
    const GedcomLine* indi = tree ? tree->find_record(detail::proposal_xref(proposal)) : nullptr;
    GedcomLine copy;
    if (indi && indi->tag == "INDI") {
      preview.person_found = true;
      preview.name = get_name(*indi);
      copy = *indi;
    } else {
      copy.tag = "INDI";  // what the proposal would set on a person with no facts yet
    }
    try {
      preview.synthetic = is_synthetic_packet(
          load_evidence_packet(project, core::json_as_text(proposal.member("evidence_packet_id"))).to_json());
    } catch (const core::Error&) {
      // A packet gone from the inbox: approving it says so.
    }
    try {
      detail::FactMerge merge = detail::merge_fact(copy, proposal, detail::preview_citation(project, proposal), {});
      preview.changes = std::move(merge.changes);
      preview.merge = merge.kind;
    } catch (const core::Error&) {
      // A proposal the approval would refuse shows without values; approving it reports why.
    }
    out.push_back(std::move(preview));
  }
  // Two pending proposals of one person's fact that set different values cannot both stand.
  for (size_t i = 0; i < out.size(); ++i) {
    for (size_t j = 0; j < out.size(); ++j) {
      if (i == j) continue;
      const Proposal& a = out[i].proposal;
      const Proposal& b = out[j].proposal;
      if (detail::proposal_xref(a) != detail::proposal_xref(b)) continue;
      const core::Json& fa = a.fact;
      const core::Json& fb = b.fact;
      if (!fa.is_object() || !fb.is_object() || text_member(fa, "tag") != text_member(fb, "tag")) continue;
      if (text_member(fa, "date") == text_member(fb, "date") && text_member(fa, "place") == text_member(fb, "place")) {
        continue;
      }
      out[i].conflicts.push_back(b.proposal_id);
    }
  }
  return out;
}

std::string proposal_diff(const vault::Project& project, const std::string& proposal_id,
                          const ApproveOptions& options) {
  Proposal proposal = load_proposal(project, proposal_id);
  detail::require_pending(proposal, proposal_id);
  fs::path path = truth_ged_path(project);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project.id());
  std::string before = core::read_file(path);
  detail::ApprovalEdit edit = detail::approval_edit(project, path, proposal, options);
  std::string head = "# " + proposal_id + ": " + describe_merge(edit.merge.kind, proposal.fact_tag()) + "\n";
  if (edit.synthetic) head = "# [SYNTHETIC] rehearsal evidence (a cassette or mock wrote the packet)\n" + head;
  return head + unified_diff(before, edit.text, "a/" + std::string(TRUTH_GED_REL), "b/" + std::string(TRUTH_GED_REL));
}

}  // namespace vesk::truth
