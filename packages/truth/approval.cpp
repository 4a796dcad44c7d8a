#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/places.hpp"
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

// How precise a GEDCOM date is (0: not a date we read); the one reader of dates decides.
int date_precision(std::string_view date) { return parse_gedcom_date(date).precision_rank(); }

bool loses_precision(const std::string& field, const std::string& current, const std::string& proposed) {
  if (field == "DATE") {
    int was = date_precision(current), now = date_precision(proposed);
    return was > 0 && now > 0 && now < was;
  }
  if (field == "PLAC") {
    if (place_parts(proposed).size() < place_parts(current).size()) return true;
    return proposed.size() < current.size() &&
           core::upper_ascii(current).find(core::upper_ascii(proposed)) != std::string::npos;
  }
  return false;
}

// A whole tree written with its hash and record counts taken as it goes.
struct CountingSink {
  core::Sha256 sha;
  TreeCounts counts;
  std::string line_start;  // the first bytes of the current line, enough to read its tag
  bool at_line_start = true;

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
    std::string_view line = core::trim(line_start);
    if (line.size() < 2 || line[0] != '0' || line[1] != ' ') return;
    auto words = core::words(line);
    if (words.size() < 3 || words[1].empty() || words[1].front() != '@') return;
    if (words[2] == "INDI") ++counts.people;
    if (words[2] == "FAM") ++counts.families;
    if (words[2] == "SOUR") ++counts.sources;
  }
};

}  // namespace

namespace detail {

std::string proposal_xref(const Proposal& proposal) { return proposal.xref.value_or(""); }

std::vector<FactChange> apply_proposal_fact(GedcomLine& indi, const Proposal& proposal) {
  if (indi.tag != "INDI") {
    throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(proposal.member("xref")));
  }
  const core::Json fact = proposal.fact.is_object() ? proposal.fact : core::Json::object();
  if (!fact.contains("tag") || !fact["tag"].is_string() || fact["tag"].get_ref<const std::string&>().empty()) {
    throw core::InvalidValue("proposal fact.tag required");
  }
  const std::string tag = fact["tag"].get<std::string>();
  std::optional<std::string> date = fact_text(fact, "date");
  if (date && !date->empty()) date = iso_date_to_gedcom(*date);
  std::optional<std::string> place = fact_text(fact, "place");
  std::string note =
      "from evidence " + core::json_as_text(proposal.member("evidence_packet_id")) + "; HUMAN_GATE approved";

  // What the fact holds now, read before the edit overwrites it.
  std::vector<FactChange> changes;
  const GedcomLine* existing = find_fact(indi, tag);
  auto consider = [&](const char* field, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    FactChange change{tag, field, std::nullopt, *value, false, false};
    if (existing) {
      if (const GedcomLine* line = existing->child(field)) change.current = line->value;
    }
    if (change.current && !change.current->empty() && core::trim(*change.current) != core::trim(*value)) {
      change.replaces = true;
      change.loses_precision = loses_precision(field, *change.current, *value);
    }
    changes.push_back(std::move(change));
  };
  consider("DATE", date);
  consider("PLAC", place);
  consider("NOTE", note);
  consider("TYPE", std::string("HUMAN_APPROVED"));

  // The edit refuses any value that would not read back as one line, so a crafted proposal cannot
  // add records to the tree.
  set_or_update_fact(indi, tag, date, place, note, std::string("HUMAN_APPROVED"));
  return changes;
}

}  // namespace detail

std::string describe_change(const FactChange& change) {
  std::string out = change.field + " of " + change.tag + ": ";
  out += change.current ? "'" + *change.current + "'" : std::string("(none)");
  out += " -> '" + change.proposed + "'";
  if (change.replaces) out += change.loses_precision ? " (replaces, loses precision)" : " (replaces)";
  return out;
}

TreeCounts count_tree_file(const fs::path& path) {
  CountingSink sink;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::SystemError("cannot read " + path.string() + ": " + std::strerror(errno));
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw core::SystemError("cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    sink.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  sink.finish();
  return sink.counts;
}

fs::path truth_ged_path(const vault::Project& project) {
  return project.ensure() / TRUTH_GED_REL;
}

fs::path import_gedcom(const vault::Project& project, const fs::path& source, const std::string& channel,
                       const std::optional<std::string>& prebind_token,
                       const std::optional<std::string>& actor, ImportSummary* summary,
                       const std::function<void(const std::string&)>& on_note) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw core::NotFound("GEDCOM not found: " + source.string());
  fs::path path = truth_ged_path(project);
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
  journaled.commit();
  if (summary) *summary = ImportSummary{sink.counts, replaced, n};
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
                          std::vector<FactChange>* replaced) {
  Proposal proposal = load_proposal(project, proposal_id);
  detail::require_pending(proposal, proposal_id);

  fs::path path = truth_ged_path(project);
  fs::path project_dir = path.parent_path().parent_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project.id());

  // Only the individual's record is built as lines; the rest of the tree is copied through in its
  // written form. The edit runs once the whole file has read well, as after loading the whole tree.
  const core::Json xref = proposal.member("xref");
  std::vector<FactChange> changes;
  auto edit = [&](GedcomLine& indi) { changes = detail::apply_proposal_fact(indi, proposal); };
  // A missing or non-text xref matches no record, after the file has still been read whole.
  std::optional<std::string> tree = rewrite_record_in_file(path, detail::proposal_xref(proposal), edit);
  if (!tree) throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(xref));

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
  for (const auto& change : changes) {
    if (change.replaces) replaced_values.push_back(describe_change(change));
    if (change.replaces && replaced) replaced->push_back(change);
  }
  if (!replaced_values.empty()) extra["replaced"] = replaced_values;
  extra["before"] = before ? core::Json(*before) : core::Json();
  extra["after"] = after;
  extra["history_entry"] = n;
  detail::audit_truth(project_dir, "truth.approve", proposal_id, extra, who);
  journaled.commit();
  return proposal;
}

}  // namespace vesk::truth
