#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/places.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

std::string channel_or_operator(const std::string& channel) { return channel.empty() ? "operator" : channel; }

// A whole tree written with its hash and record counts taken as it goes.
struct CountingSink {
  core::Sha256 sha;
  TreeCounts counts;
  std::string line_start;  // the first bytes of the current line, enough to read its tag
  bool at_line_start = true;
  // Records that would share one key: a repeated xref, an individual without one (line numbers).
  size_t line_number = 0;
  std::unordered_map<std::string, size_t> xref_line;
  std::vector<std::string> shared_keys;

  void feed(std::string_view piece) {
    sha.update(piece);
    for (char c : piece) {
      if (c == '\n') {
        classify();
        line_start.clear();
      } else if (line_start.size() < 64) {
        line_start.push_back(c);
      }
    }
  }
  void finish() {
    classify();
    line_start.clear();
  }
  void classify() {
    ++line_number;
    std::string_view line = core::trim(line_start);
    if (line.size() < 2 || line[0] != '0' || line[1] != ' ') return;
    auto words = core::words(line);
    if (words.size() >= 2 && core::upper_ascii(words[1]) == "INDI") {
      shared_keys.push_back("an individual without an xref at line " + std::to_string(line_number));
    }
    if (words.size() < 3 || words[1].empty() || words[1].front() != '@') return;
    auto [it, fresh] = xref_line.emplace(std::string(words[1]), line_number);
    if (!fresh) {
      shared_keys.push_back(std::string(words[1]) + " at lines " + std::to_string(it->second) + " and " +
                            std::to_string(line_number));
    }
    // A tag is read in any case: "indi" is an individual.
    const std::string tag = core::upper_ascii(words[2]);
    if (tag == "INDI") ++counts.people;
    if (tag == "FAM") ++counts.families;
    if (tag == "SOUR") ++counts.sources;
  }
};

}  // namespace


std::string describe_change(const FactChange& change) {
  std::string out = change.field + " of " + change.tag + ": ";
  out += change.current ? "'" + *change.current + "'" : std::string("(none)");
  out += " -> '" + change.proposed + "'";
  if (change.replaces) {
    out += change.loses_precision ? " (replaces, loses precision)" : " (replaces)";
  } else if (change.differs) {
    out += " (differs: a further event; the tree's stays first)";
  }
  return out;
}

TreeCounts count_tree_file(const fs::path& path) {
  CountingSink sink;
  core::read_chunks(path, [&](std::string_view piece) { sink.feed(piece); }, core::ReadLimits{UINT64_MAX, false});
  sink.finish();
  return sink.counts;
}

namespace {

// The approved proposals whose marks the tree holds and the file to import does not.
std::vector<Proposal> approvals_lost_by_import(const vault::Project& project, const detail::ApprovalMarks& held,
                                               const fs::path& source) {
  std::vector<Proposal> lost;
  if (held.empty()) return lost;
  detail::ApprovalMarks incoming;
  std::string record;
  scan_gedcom_file(
      source,
      [&](const GedcomFields& f) {
        if (f.level == 0) record = std::string(f.xref);
        if (f.level > 0 && f.tag == "NOTE") incoming.emplace(record, std::string(f.value));
      },
      GedcomScanOptions{true});
  for (Proposal& proposal : review_proposals(project, std::string("approved"))) {
    auto mark = detail::approval_mark(proposal);
    if (held.count(mark) && !incoming.count(mark)) lost.push_back(std::move(proposal));
  }
  return lost;
}

[[noreturn]] void refuse_losing_import(const vault::Project& project, const fs::path& source,
                                       const std::vector<Proposal>& lost) {
  std::set<std::string> people;
  for (const auto& p : lost) people.insert(detail::proposal_xref(p));
  std::vector<std::string> ids;
  for (const auto& p : lost) ids.push_back(p.proposal_id);
  const std::string again = "vesk truth import " + source.string() + " --project " + project.id();
  throw core::AlreadyExists(
      "truth.ged holds " + std::to_string(lost.size()) + " approved fact" + (lost.size() == 1 ? "" : "s") + " (" +
      std::to_string(people.size()) + (people.size() == 1 ? " person: " : " people: ") +
      core::join(std::vector<std::string>(people.begin(), people.end()), ", ") +
      ") that the new file lacks; importing it would lose them (proposals: " + core::join(ids, ", ") +
      ").\nTo approve them again on top of the new file: " + again +
      " --reapply\nTo import it without them (they go back to pending; vesk truth undo brings the current tree "
      "back): " + again + " --replace");
}

}  // namespace

fs::path truth_ged_path(const vault::Project& project) {
  return project.ensure() / TRUTH_GED_REL;
}

fs::path import_gedcom(const vault::Project& project, const fs::path& source, const std::string& channel,
                       const std::optional<std::string>& prebind_token,
                       const std::optional<std::string>& actor, ImportSummary* summary,
                       const std::function<void(const std::string&)>& on_note, ImportMode mode) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw core::NotFound("GEDCOM not found: " + source.string());
  fs::path path = truth_ged_path(project);
  // Approved work the new file lacks is named before anything is written.
  detail::ApprovalMarks held_before = detail::approval_marks_in_file(path);
  std::vector<Proposal> lost = approvals_lost_by_import(project, held_before, source);
  if (!lost.empty() && mode == ImportMode::keep_approvals) refuse_losing_import(project, source, lost);
  fs::path project_dir = path.parent_path().parent_path();
  fs::create_directories(path.parent_path());
  const std::string who = audit::actor_or_os_user(actor);
  const std::string used_channel = channel_or_operator(channel);
  CountingSink sink;
  std::optional<std::string> before;
  std::optional<TreeCounts> replaced;
  // Tree, history and audit entry are made together or not at all.
  vault::Change journaled(project_dir);
  // Read whole before the guard is asked, so a bad file never replaces a good tree. No tree is built: the
  // written form goes into the new file line by line (a tree takes many times the file's size in memory).
  GedcomSourceEncoding found;
  write_truth_gedcom_streamed(
      path,
      [&](core::AtomicFile& file) {
        found = write_gedcom_formatted(source, [&](std::string_view piece) {
          file.write(piece);
          sink.feed(piece);
        });
        sink.finish();
        // Two records under one key would be read as one person (a death in one covering the other):
        // refused before anything is replaced.
        if (!sink.shared_keys.empty()) {
          throw core::InvalidValue("GEDCOM refused: records share one key (" + core::join(sink.shared_keys, "; ") +
                                   "); give each record its own xref and import again");
        }
        // Only a write that will happen keeps the tree it replaces.
        detail::require_standing(used_channel, prebind_token, Intent::import_truth);
        if (fs::is_regular_file(path, ec)) replaced = count_tree_file(path);
        before = detail::keep_current_tree(project_dir, who);
      },
      used_channel, prebind_token, "import_truth");
  std::string after = sink.sha.hex_digest();
  core::Json subject = core::Json::object();
  subject["source"] = fs::absolute(source, ec).string();
  long long n = detail::record_change(project_dir, "import", who, subject, before, after);

  core::Json extra = subject;
  extra["people"] = sink.counts.people;
  extra["families"] = sink.counts.families;
  extra["sources"] = sink.counts.sources;
  extra["before"] = before ? core::Json(*before) : core::Json();
  extra["after"] = after;
  extra["history_entry"] = n;
  detail::audit_truth(project_dir, "truth.import", source.filename().string(), extra, who);
  ImportSummary done{sink.counts, replaced, n, {}, {}, {}};
  if (!lost.empty()) {
    done.lost = detail::reopen_taken_out(project, held_before, detail::approval_marks_in_file(path), "import", n, who);
  }
  // The new tree and the approvals it put back to pending are one change; each re-applied approval is its own.
  journaled.commit();
  if (mode == ImportMode::reapply) {
    for (const auto& proposal : lost) {
      try {
        approve_proposal(project, proposal.proposal_id, proposal.approved_by.value_or("human"), used_channel,
                         prebind_token, actor, nullptr, ApproveOptions{false, true});
        done.reapplied.push_back(proposal.proposal_id);
      } catch (const core::Error& e) {
        done.not_reapplied.push_back(proposal.proposal_id + ": " + e.what());
      }
    }
  }
  if (summary) *summary = done;
  if (std::string note = found.note(); !note.empty() && on_note) on_note(note);
  return path;
}

GedcomDocument load_truth_gedcom(const vault::Project& project) {
  fs::path path = truth_ged_path(project);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project.id());
  return load_gedcom(path);
}

Proposal approve_proposal(const vault::Project& project, const std::string& proposal_id,
                          const std::string& approved_by, const std::string& channel,
                          const std::optional<std::string>& prebind_token, const std::optional<std::string>& actor,
                          std::vector<FactChange>* replaced, const ApproveOptions& options) {
  Proposal proposal = load_proposal(project, proposal_id);
  detail::require_pending(proposal, proposal_id);

  fs::path path = truth_ged_path(project);
  fs::path project_dir = path.parent_path().parent_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project.id());

  // Only the individual's record is built as lines; the rest of the tree is copied through in its
  // written form, with the source and scan records the citation points to added before the trailer.
  const core::Json xref = proposal.member("xref");
  detail::ApprovalEdit edit = detail::approval_edit(project, path, proposal, options);
  if (edit.synthetic && !options.allow_synthetic && !vault::is_demo_project(project)) {
    throw core::PermissionRefused(
        "packet " + core::json_as_text(proposal.member("evidence_packet_id")) +
        " is [SYNTHETIC] (rehearsal data from a cassette or mock) and project " + project.id() +
        " was not created as a demo (vesk project new --demo); to put it in the tree anyway: vesk truth approve " +
        proposal_id + " --project " + project.id() + " --allow-synthetic");
  }
  const std::vector<FactChange>& changes = edit.merge.changes;
  const std::optional<std::string> tree = std::move(edit.text);

  // Standing is asked before history keeps anything, so a refused approval leaves no trace.
  const std::string used_channel = channel_or_operator(channel);
  detail::require_standing(used_channel, prebind_token, Intent::write_truth);
  const std::string who = audit::actor_or_os_user(actor);
  // Tree, history, proposal and audit entry are made together or not at all.
  vault::Change journaled(project_dir);
  std::optional<std::string> before = detail::keep_current_tree(project_dir, who);
  write_truth_gedcom_text(path, *tree, used_channel, prebind_token, "write_truth");
  std::string after = core::sha256_hex(*tree);
  core::Json subject = core::Json::object();
  subject["proposal_id"] = proposal_id;
  long long n = detail::record_change(project_dir, "approve", who, subject, before, after);

  proposal.mark_approved(approved_by);
  save_proposal(project, proposal);

  core::Json extra = core::Json::object();
  extra["approved_by"] = approved_by;
  extra["xref"] = xref;
  extra["packet_id"] = proposal.member("evidence_packet_id");
  core::Json replaced_values = core::Json::array();
  for (const auto& fact : changes) {
    if (fact.replaces) replaced_values.push_back(describe_change(fact));
    if ((fact.replaces || fact.differs) && replaced) replaced->push_back(fact);
  }
  if (!replaced_values.empty()) extra["replaced"] = replaced_values;
  extra["merge"] = describe_merge(edit.merge.kind, proposal.fact_tag());
  if (edit.synthetic) extra["synthetic"] = true;
  extra["before"] = before ? core::Json(*before) : core::Json();
  extra["after"] = after;
  extra["history_entry"] = n;
  detail::audit_truth(project_dir, "truth.approve", proposal_id, extra, who);
  journaled.commit();
  return proposal;
}

}  // namespace vesk::truth
