#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <type_traits>

#include "audit/record.hpp"
#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "strip/identity_numbers.hpp"
#include "strip/strip.hpp"
#include "truth/commands.hpp"

#include "truth/people.hpp"
#include "truth/history.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

const char* const CHANNEL_HELP = "claimed-auth channel (default: operator; prebind needs VESK_PREBIND_TOKEN)";
const char* const TOKEN_HELP = "prebind token (or set VESK_PREBIND_TOKEN)";
const char* const JSON_HELP = "emit JSON (default; accepted for IPC parity)";
const char* const ACTOR_HELP = "name recorded as the actor in the audit log and history (default: your OS user name)";

// The option when given and non-empty, else the environment variable trimmed, else none.
std::optional<std::string> resolve_prebind_token(const cli::Args& args) {
  if (auto given = args.get("prebind_token"); given && !given->empty()) return given;
  if (auto env = core::get_env(ENV_PREBIND_TOKEN)) {
    std::string_view trimmed = core::trim(*env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

template <typename Record>
core::Json as_array(const std::vector<Record>& items) {
  core::Json out = core::Json::array();
  for (const auto& item : items) {
    if constexpr (std::is_same_v<Record, core::Json>) {
      out.push_back(item);
    } else {
      out.push_back(item.to_json());
    }
  }
  return out;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string short_hash(const core::Json& value) {
  return value.is_string() ? value.get<std::string>().substr(0, 12) : std::string("(none)");
}

std::string counts_text(const TreeCounts& c) {
  return std::to_string(c.people) + " people, " + std::to_string(c.families) + " families, " +
         std::to_string(c.sources) + " sources";
}

std::string signed_text(long long n) { return (n > 0 ? "+" : "") + std::to_string(n); }

// Warn about identity numbers already in a client's tree: how many lines hold one, and whose records.
void warn_identity_numbers(const fs::path& tree) {
  std::ifstream in(tree, std::ios::binary);
  std::string line, record;
  size_t count = 0;
  std::vector<std::string> xrefs;
  while (std::getline(in, line)) {
    std::string_view t = core::trim(line);
    if (t.starts_with("0 ")) {
      auto words = core::words(t);
      record = words.size() > 1 && words[1].starts_with("@") ? std::string(words[1]) : std::string();
    }
    if (strip::find_identity_numbers(line).empty()) continue;
    ++count;
    if (!record.empty() && std::find(xrefs.begin(), xrefs.end(), record) == xrefs.end()) xrefs.push_back(record);
  }
  if (count == 0) return;
  std::cerr << "warning: " << count << " line" << (count == 1 ? "" : "s")
            << " of the tree hold an identity number (" << (xrefs.empty() ? "outside any record" : core::join(xrefs, ", "))
            << "); seal each into the vault with `vesk vault secret add` and keep only its last four digits in the tree\n";
}

// Sends standard output into a buffer while it lives.
class CaptureStdout {
 public:
  CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

int import_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  ImportSummary summary;
  if (args.flag("replace") && args.flag("reapply")) throw core::InvalidValue("choose one of --replace and --reapply");
  ImportMode mode = args.flag("reapply")   ? ImportMode::reapply
                    : args.flag("replace") ? ImportMode::replace
                                           : ImportMode::keep_approvals;
  fs::path path = import_gedcom(project, args.text("ged"), args.text("channel"), resolve_prebind_token(args),
                                args.get("actor"), &summary,
                                [](const std::string& note) { std::cerr << note << "\n"; }, mode);
  std::cout << path.string() << "\n";
  warn_identity_numbers(path);
  if (!summary.lost.empty() && mode == ImportMode::replace) {
    std::cerr << "note: " << summary.lost.size() << " approved fact" << (summary.lost.size() == 1 ? " is" : "s are")
              << " not in the new tree; their proposals are pending again (" << core::join(summary.lost, ", ")
              << "); to bring the earlier tree back: vesk truth undo --project " << project.id() << "\n";
  }
  if (mode == ImportMode::reapply && !summary.lost.empty()) {
    std::cerr << "reapplied " << summary.reapplied.size() << " of " << summary.lost.size()
              << " approved proposals on top of the new tree\n";
    for (const auto& failed : summary.not_reapplied) {
      std::cerr << "warning: no longer applies, left pending: " << failed << "\n";
    }
  }
  if (summary.replaced && summary.imported.smaller_than(*summary.replaced)) {
    std::cerr << "warning: the imported tree is smaller than the one it replaced (" << counts_text(*summary.replaced)
              << " before, " << counts_text(summary.imported) << " now); to bring the earlier tree back: "
              << "vesk truth undo --project " << project.id() << "\n";
  }
  if (args.flag("summary") || stdout_is_terminal()) {
    std::cout << "imported: " << counts_text(summary.imported) << "\n";
    if (summary.replaced) {
      const TreeCounts& was = *summary.replaced;
      std::cout << "replaced a tree of " << counts_text(was) << " (people "
                << signed_text(summary.imported.people - was.people) << ", families "
                << signed_text(summary.imported.families - was.families) << ", sources "
                << signed_text(summary.imported.sources - was.sources) << ")\n";
    } else {
      std::cout << "no earlier tree\n";
    }
    std::cout << "history entry " << summary.history_entry << " (vesk truth history --project " << project.id()
              << ")\n";
  }
  return 0;
}

int accept_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  core::Json packet = validate_evidence_packet_file(args.text("packet"));
  if (auto held = fact_held_with_source(project, packet)) {
    std::cerr << "not landed: the tree already holds " << *held << " with this source (packet "
              << core::json_as_text(packet["packet_id"]) << ")\n";
    return 0;
  }
  fs::path stored = accept_evidence_packet(project, packet);
  core::Json extra = core::Json::object();
  extra["portal"] = packet["portal"];
  if (is_synthetic_packet(packet)) extra["synthetic"] = true;
  audit::record_event(project.ensure(), "truth.accept", core::json_as_text(packet["packet_id"]), extra);
  std::cout << stored.string() << "\n";
  return 0;
}

int propose_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::cout << core::dump_json(
      propose_packet(project, args.text("packet_id"), ExistingProposal::refuse, args.get("actor")).to_json());
  return 0;
}

std::string marker_text(const FactChange& change) {
  if (change.differs) return change.loses_precision ? "  [DIFFERS, LESS PRECISE]" : "  [DIFFERS]";
  return "";
}

ApproveOptions approve_options(const cli::Args& args) {
  ApproveOptions options;
  options.replace = args.flag("replace");
  options.allow_synthetic = args.flag("allow_synthetic");
  return options;
}

void print_review_table(const vault::Project& project) {
  std::vector<ProposalPreview> previews = preview_pending(project);
  if (previews.empty()) std::cout << "No pending proposals.\n";
  for (const auto& p : previews) {
    const core::Json proposal = p.proposal.to_json();
    std::string xref = proposal.contains("xref") ? core::json_as_text(proposal["xref"]) : "";
    std::string person = p.person_found ? p.name.value_or("(no name)") + " (" + xref + ")"
                                        : xref + " (not in the tree: approval will fail)";
    std::string tag = proposal.contains("fact") && proposal["fact"].is_object() && proposal["fact"].contains("tag")
                          ? core::json_as_text(proposal["fact"]["tag"])
                          : "?";
    std::cout << core::json_as_text(proposal["proposal_id"]) << "  " << (p.synthetic ? "[SYNTHETIC]  " : "")
              << person << "  " << tag << "  from packet "
              << (proposal.contains("evidence_packet_id") ? core::json_as_text(proposal["evidence_packet_id"]) : "?")
              << "\n";
    for (const auto& change : p.changes) {
      if (change.field != "DATE" && change.field != "PLAC") continue;
      std::cout << "    " << (change.field == "DATE" ? "date " : "place") << "  in the tree: "
                << (change.current ? *change.current : std::string("(none)")) << "  ->  proposed: " << change.proposed
                << marker_text(change) << "\n";
    }
    if (p.person_found) std::cout << "    " << describe_merge(p.merge, tag) << "\n";
    if (p.synthetic) {
      std::cout << "    [SYNTHETIC] rehearsal data from a cassette or mock: not evidence of anything\n";
    }
    for (const auto& other : p.conflicts) std::cout << "    [CONFLICT] with pending " << other << "\n";
  }
  if (!previews.empty()) {
    std::cout << "\nSee the exact lines: vesk truth diff PROPOSAL_ID --project " << project.id()
              << "\nThen: vesk truth approve PROPOSAL_ID --project " << project.id()
              << "  (or: vesk truth reject PROPOSAL_ID --project " << project.id() << " --reason TEXT)\n";
  }
  std::vector<std::string> waiting = unproposed_packets(project);
  if (!waiting.empty()) {
    std::cout << "\n" << waiting.size() << " accepted evidence packet" << (waiting.size() == 1 ? " is" : "s are")
              << " not yet proposed: " << core::join(waiting, ", ") << "\nPropose each with: vesk truth propose "
              << "PACKET_ID --project " << project.id() << "\n";
  }
}

int review_cmd(const cli::Args& args) {
  if (args.flag("table") && args.flag("json")) throw core::InvalidValue("choose one of --table and --json");
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  bool table = args.flag("table") || (!args.flag("json") && stdout_is_terminal());
  if (table) {
    print_review_table(project);
    return 0;
  }
  std::optional<std::string> status;
  if (!args.flag("all")) status = "pending";
  std::cout << core::dump_json(as_array(review_proposals(project, status)));
  return 0;
}

void warn_replaced(const vault::Project& project, const std::string& proposal_id,
                   const std::vector<FactChange>& changes, bool done) {
  for (const auto& change : changes) {
    if (change.replaces) {
      std::cerr << "warning: " << proposal_id << (done ? " replaced " : " would replace ") << describe_change(change)
                << "\n";
    } else if (change.differs) {
      std::cerr << "note: " << proposal_id << (done ? " added " : " would add ") << "a further " << change.tag
                << ": " << describe_change(change) << "\n";
    }
  }
  bool any = std::any_of(changes.begin(), changes.end(), [](const FactChange& c) { return c.replaces || c.differs; });
  if (any && done) {
    std::cerr << "the previous tree is kept in history; to take this approval back: vesk truth undo --project "
              << project.id() << "\n";
  }
}

int approve_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::string id = args.text("proposal_id");
  if (args.flag("dry_run")) {
    std::cout << proposal_diff(project, id, approve_options(args));
    for (const auto& preview : preview_pending(project)) {
      if (preview.proposal.proposal_id == id) warn_replaced(project, id, preview.changes, false);
    }
    return 0;
  }
  std::vector<FactChange> replaced;
  Proposal approved = approve_proposal(project, id, args.text("approved_by"), args.text("channel"),
                                         resolve_prebind_token(args), args.get("actor"), &replaced,
                                         approve_options(args));
  warn_replaced(project, id, replaced, true);
  std::cout << core::dump_json(approved.to_json());
  return 0;
}

int diff_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::cout << proposal_diff(project, args.text("proposal_id"), approve_options(args));
  return 0;
}

int reject_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::cout << core::dump_json(reject_proposal(project, args.text("proposal_id"), args.text("rejected_by"),
                                               args.get("reason"), args.get("actor"))
                                   .to_json());
  return 0;
}

std::string subject_of(const core::Json& entry) {
  if (entry.contains("proposal_id")) return "proposal " + core::json_as_text(entry["proposal_id"]);
  if (entry.contains("source")) return "from " + core::json_as_text(entry["source"]);
  if (entry.contains("restored")) return "back to the tree after entry " + core::json_as_text(entry["restored"]);
  if (entry.contains("undid")) return "took back entry " + core::json_as_text(entry["undid"]);
  if (core::json_as_text(entry["action"]) == "found") return "tree found on disk (changed outside vesk)";
  if (core::json_as_text(entry["action"]) == "outside_edit") return "tree edited outside vesk";
  return "";
}

int history_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::vector<core::Json> entries = tree_history(project);
  if (TreeState state = tree_state(project); state.outside_edit()) {
    std::cerr << "warning: truth.ged was changed outside vesk after history entry " << state.entries << " (now "
              << state.current->substr(0, 12) << ", recorded " << state.recorded->substr(0, 12)
              << "); the next change records the edit in history and audit before going on\n";
  }
  if (args.flag("json")) {
    std::cout << core::dump_json(as_array(entries));
    return 0;
  }
  if (entries.empty()) {
    std::cout << "No history yet: it starts with the next import or approval.\n";
    return 0;
  }
  for (const auto& e : entries) {
    std::cout << core::json_as_text(e["n"]) << "  " << core::json_as_text(e["ts"]) << "  "
              << core::json_as_text(e["action"]) << "  by " << core::json_as_text(e["actor"]) << "  "
              << subject_of(e) << "  " << short_hash(e["before"]) << " -> " << short_hash(e["after"]) << "\n";
  }
  std::cout << "\nBring back the tree as it was after entry N: vesk truth restore N --project " << project.id()
            << "\nTake back the last change: vesk truth undo --project " << project.id() << "\n";
  return 0;
}

void print_restored(const core::Json& entry) {
  std::cout << "history entry " << core::json_as_text(entry["n"]) << ": " << core::json_as_text(entry["action"])
            << " " << subject_of(entry) << "; the tree is now version " << short_hash(entry["after"])
            << " (was " << short_hash(entry["before"]) << ")\n";
}

int restore_cmd(const cli::Args& args) {
  std::string text(core::trim(args.text("n")));
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) {
    throw core::InvalidValue("invalid history entry number: '" + args.text("n") + "' (see: vesk truth history)");
  }
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  print_restored(restore_tree_version(project, std::stoll(text), args.text("channel"), resolve_prebind_token(args),
                                      args.get("actor")));
  return 0;
}

int undo_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  print_restored(undo_last_change(project, args.text("channel"), resolve_prebind_token(args), args.get("actor")));
  return 0;
}

int evidence_add_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  OperatorEvidence evidence;
  evidence.person = args.text("person");
  evidence.fact = args.text("fact");
  evidence.date = args.get("date");
  evidence.place = args.get("place");
  evidence.source = args.text("source");
  evidence.page = args.get("page");
  evidence.blob = args.get("blob");
  evidence.confidence = args.get("confidence");
  evidence.transcript = args.get("transcript");
  evidence.note = args.get("note");
  EvidencePacket packet = add_operator_evidence(project, evidence, args.get("actor"));
  std::cout << evidence_path(project, packet.packet_id).string() << "\n";
  std::cerr << "next: vesk truth propose " << packet.packet_id << " --project " << project.id()
            << ", then review and approve it\n";
  return 0;
}

int packets_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::cout << core::dump_json(as_array(list_evidence_packets(project)));
  return 0;
}

int packet_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::string packet_id = args.text("packet_id");
  core::Json packet = load_evidence_packet(project, packet_id).to_json();
  // Erased first so that `path` is the last member even when the packet carried one.
  packet.erase("path");
  packet["path"] = evidence_path(project, packet_id).string();
  std::cout << core::dump_json(packet);
  return 0;
}

// Writes a JSON array one element at a time, in the very form dump_json gives the whole array, so that a
// listing of a large tree never holds it whole.
class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
  void add(const core::Json& item) {
    std::string text = core::dump_json(item);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out_ << (first_ ? "[\n  " : ",\n  ");
    // Line feeds inside strings are escaped, so every raw one starts a line to indent.
    for (char c : text) {
      out_ << c;
      if (c == '\n') out_ << "  ";
    }
    first_ = false;
  }
  void finish() { out_ << (first_ ? "[]\n" : "\n]\n"); }

 private:
  std::ostream& out_;
  bool first_ = true;
};

std::string or_none(const std::string& text, const char* none = "(no name)") { return text.empty() ? none : text; }

int people_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  std::optional<std::string> search = args.get("search");
  if (args.flag("json")) {
    JsonArrayWriter writer(std::cout);
    list_people(project, search, [&](const PersonSummary& p) { writer.add(p.to_json()); });
    writer.finish();
    return 0;
  }
  long long count = 0;
  list_people(project, search, [&](const PersonSummary& p) {
    ++count;
    std::cout << p.xref << "  " << or_none(p.name);
    if (std::string span = p.life_span(); !span.empty()) std::cout << "  " << span;
    if (!p.places.empty()) std::cout << "  " << core::join(p.places, "; ");
    std::cout << "\n";
  });
  if (count == 0 && search) {
    std::cout << "No one in the tree matches '" << *search << "'.\n";
  } else if (count == 0) {
    std::cout << "No people in the tree.\n";
  } else {
    std::cout << count << (count == 1 ? " person" : " people") << "; see one: vesk truth show XREF --project "
              << project.id() << "\n";
  }
  return 0;
}

std::string linked_text(const LinkedRecord& r) {
  return r.found ? or_none(r.label, "(no name)") + " (" + r.xref + ")" : r.xref + " (not in the tree)";
}

void print_citations(const std::vector<Citation>& citations, const char* indent) {
  for (const auto& c : citations) {
    std::cout << indent << "source: ";
    if (c.source) {
      std::cout << (c.source->found ? or_none(c.source->label, "(no title)") + " (" + c.source->xref + ")"
                                    : c.source->xref + " (not in the tree)");
    } else {
      std::cout << c.text;
    }
    if (!c.page.empty()) std::cout << ", " << c.page;
    std::cout << "\n";
  }
}

void print_facts(const std::vector<PersonFact>& facts, const char* indent, const char* cite_indent) {
  for (const auto& f : facts) {
    std::cout << indent << f.tag;
    for (const std::string* part : {&f.value, &f.type, &f.date, &f.place}) {
      if (!part->empty()) std::cout << "  " << *part;
    }
    std::cout << "\n";
    for (const auto& note : f.notes) std::cout << cite_indent << "note: " << note << "\n";
    print_citations(f.citations, cite_indent);
  }
}

std::string names_text(const std::vector<LinkedRecord>& people) {
  std::vector<std::string> parts;
  for (const auto& p : people) parts.push_back(linked_text(p));
  return parts.empty() ? "(none)" : core::join(parts, ", ");
}

void print_person(const cli::Args& args, const vault::Project& project, const PersonDetail& d);

int show_cmd(const cli::Args& args) {
  vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  PersonDetail d = show_person(project, args.text("xref"));
  // On a terminal identity numbers from the tree are masked (anyone may be looking at the screen) unless
  // --reveal asks for them, which the audit log records.
  if (!stdout_is_terminal()) {
    print_person(args, project, d);
    return 0;
  }
  std::string text;
  {
    CaptureStdout capture;
    print_person(args, project, d);
    text = capture.text();
  }
  if (args.flag("reveal")) {
    audit::record_event(project.ensure(), "truth.reveal", d.summary.xref, core::Json{{"view", "truth show"}});
    std::cout << text;
  } else {
    std::cout << strip::strip_for_llm(text, project);
  }
  return 0;
}

void print_person(const cli::Args& args, const vault::Project& project, const PersonDetail& d) {
  if (args.flag("json")) {
    std::cout << core::dump_json(d.to_json());
    return;
  }
  std::cout << d.summary.xref << "  " << or_none(d.summary.name);
  if (std::string span = d.summary.life_span(); !span.empty()) std::cout << "  " << span;
  std::cout << "\n\nFacts\n";
  if (d.facts.empty()) std::cout << "  (none)\n";
  print_facts(d.facts, "  ", "      ");
  print_citations(d.citations, "  ");
  std::cout << "\nFamilies\n";
  if (d.families.empty()) std::cout << "  (none)\n";
  for (const auto& f : d.families) {
    if (f.role == "child") {
      std::cout << "  " << f.xref << " as child: parents " << names_text(f.parents) << "; siblings "
                << names_text(f.children) << "\n";
    } else {
      std::cout << "  " << f.xref << " as spouse: with " << names_text(f.parents) << "; children "
                << names_text(f.children) << "\n";
    }
    print_facts(f.facts, "      ", "        ");
  }
  std::cout << "\nPending proposals\n";
  if (d.proposals.empty()) std::cout << "  (none)\n";
  for (const auto& record : d.proposals) {
    const core::Json p = record.to_json();
    const core::Json& fact = p.contains("fact") && p["fact"].is_object() ? p["fact"] : core::Json::object();
    bool synthetic = std::any_of(d.packets.begin(), d.packets.end(), [&](const EvidencePacket& packet) {
      return packet.packet_id == record.evidence_packet_id.value_or("") && is_synthetic_packet(packet.to_json());
    });
    std::cout << "  " << core::json_as_text(p["proposal_id"]) << "  " << (synthetic ? "[SYNTHETIC]  " : "")
              << (fact.contains("tag") ? core::json_as_text(fact["tag"]) : std::string("?"));
    for (const char* key : {"date", "place"}) {
      if (fact.contains(key) && !core::json_as_text(fact[key]).empty()) std::cout << "  " << core::json_as_text(fact[key]);
    }
    std::cout << "\n";
  }
  std::cout << "\nEvidence packets\n";
  if (d.packets.empty()) std::cout << "  (none)\n";
  for (const auto& record : d.packets) {
    const core::Json p = record.to_json();
    const core::Json& claim = p["claim"];
    std::cout << "  " << core::json_as_text(p["packet_id"]) << "  " << (is_synthetic_packet(p) ? "[SYNTHETIC]  " : "")
              << core::json_as_text(p["portal"]) << "  " << core::json_as_text(claim["fact"]);
    for (const char* key : {"date", "place"}) {
      if (claim.contains(key) && !core::json_as_text(claim[key]).empty()) std::cout << "  " << core::json_as_text(claim[key]);
    }
    std::cout << "\n";
  }
  if (!d.proposals.empty()) {
    std::cout << "\nReview them: vesk truth review --project " << project.id() << " --table\n";
  }
}

}  // namespace

void register_commands(cli::Command& truth) {
  // The standard library's file failures read like the kit's own: the message alone.
  truth.failures(cli::FailureStyle::files_as_kit());
  truth.command("import", "import GEDCOM \u2192 gedcom/truth.ged")
      .positional("GED", "path to source .ged file")
      .option("--project", "project id")
      .required()
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .flag("--summary",
            "after the path, print people, families and sources imported and the change against the replaced "
            "tree (always shown on a terminal)")
      .option("--actor", ACTOR_HELP)
      .flag("--replace",
            "import even though the tree holds approved facts the new file lacks (they go back to pending)")
      .flag("--reapply", "import, then approve again on top of the new file the approved facts it lacks")
      .example("vesk truth import family.ged --project case1 --summary")
      .example("vesk truth undo --project case1    # put the replaced tree back")
      .handler(import_cmd);
  truth.command("accept", "accept evidence packet into inbox/evidence/")
      .positional("PACKET", "path to evidence-packet.json")
      .option("--project", "project id")
      .required()
      .handler(accept_cmd);
  truth.command("propose", "create pending proposal from packet")
      .positional("PACKET_ID", "evidence packet_id (see truth packets, or truth review for the ones not yet proposed)")
      .option("--project", "project id")
      .required()
      .option("--actor", ACTOR_HELP)
      .example("vesk truth propose ep_fs_0a1b2c3d4e --project case1")
      .handler(propose_cmd);
  truth.command("review", "list pending proposals")
      .option("--project", "project id")
      .required()
      .flag("--all", "list all proposals (not only pending)")
      .flag("--table",
            "show pending proposals as a table: person's name, fact, value in the tree beside the proposed one, "
            "markers for replaced values, lost precision and conflicts (default on a terminal)")
      .flag("--json", "print the proposals as a JSON array (default when the output is not a terminal)")
      .example("vesk truth review --project case1 --table")
      .read_only()
      .handler(review_cmd);
  truth.command("diff", "show the GEDCOM lines approving a proposal would change (unified diff)")
      .positional("PROPOSAL_ID", "pending proposal id (see truth review)")
      .option("--project", "project id")
      .required()
      .flag("--replace", "show the approval with --replace")
      .flag("--allow-synthetic", "accepted for parity with approve")
      .example("vesk truth diff prop_0a1b2c3d4e5f --project case1")
      .read_only()
      .handler(diff_cmd);
  truth.command("approve", "approve proposal \u2192 write truth.ged")
      .positional("PROPOSAL_ID", "proposal id (see truth review)")
      .option("--project", "project id")
      .required()
      .option("--approved-by", "approver identity (default: human)")
      .default_value(std::string("human"))
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .flag("--dry-run", "print the unified diff the approval would make and write nothing")
      .flag("--replace",
            "for a fact a person has once (BIRT, DEAT, ...) that the tree holds with another value: put the proposed "
            "value in the event's place, keeping the earlier one in a note of the new citation (default: add a "
            "further event, the tree's staying first)")
      .flag("--allow-synthetic", "approve a [SYNTHETIC] packet (cassette or mock) in a project that is no demo")
      .option("--actor", ACTOR_HELP)
      .example("vesk truth approve prop_0a1b2c3d4e5f --project case1 --dry-run")
      .example("vesk truth approve prop_0a1b2c3d4e5f --project case1")
      .example("vesk truth undo --project case1    # take it back")
      .handler(approve_cmd);
  truth.command("reject", "reject proposal (no GEDCOM change)")
      .positional("PROPOSAL_ID", "proposal id (see truth review)")
      .option("--project", "project id")
      .required()
      .option("--rejected-by", "rejector identity (default: human)")
      .default_value(std::string("human"))
      .option("--reason", "why, kept in the proposal and the audit log")
      .option("--actor", ACTOR_HELP)
      .example("vesk truth reject prop_0a1b2c3d4e5f --project case1 --reason 'wrong Anna: born in Pisa'")
      .handler(reject_cmd);
  truth.command("history", "list every change of truth.ged (import, approve, restore, undo) with its number")
      .option("--project", "project id")
      .required()
      .flag("--json", "print the entries as a JSON array")
      .example("vesk truth history --project case1")
      .read_only()
      .handler(history_cmd);
  truth.command("restore", "put back the tree as it was after history entry N (the current one is kept)")
      .positional("N", "history entry number (see truth history)")
      .option("--project", "project id")
      .required()
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .option("--actor", ACTOR_HELP)
      .example("vesk truth restore 3 --project case1")
      .handler(restore_cmd);
  truth.command("undo", "take back the last change of truth.ged (repeat to go further back)")
      .option("--project", "project id")
      .required()
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .option("--actor", ACTOR_HELP)
      .example("vesk truth undo --project case1")
      .handler(undo_cmd);
  truth.command("people", "list the people of the tree: name, life span, places")
      .option("--project", "project id")
      .required()
      .option("--search", "only people whose names, places or xref hold every word of TEXT (case and accents ignored)")
      .flag("--json", "print the people as a JSON array")
      .example("vesk truth people --project case1 --search 'rossi pisa'")
      .read_only()
      .handler(people_cmd);
  truth.command("show", "show one person: facts with their sources, families, pending proposals and packets")
      .positional("XREF", "the person's GEDCOM xref, e.g. @I1@ (the signs may be left out; see truth people)")
      .option("--project", "project id")
      .required()
      .flag("--json", "print the person as one JSON object")
      .flag("--reveal", "on a terminal, show identity numbers in full (recorded in the audit log)")
      .example("vesk truth show @I1@ --project case1")
      .read_only()
      .handler(show_cmd);
  cli::Command& evidence = truth.group("evidence", "the operator's own evidence (a document they hold)");
  evidence.command("add", "write an evidence packet from a document the operator holds (no JSON by hand)")
      .option("--project", "project id")
      .required()
      .option("--person", "the person's xref, e.g. @I9@")
      .required()
      .option("--fact", "the GEDCOM fact: BIRT, DEAT, MARR, RESI, ...")
      .required()
      .option("--date", "the date as read: 12 MAR 1901 (or 1901-03-12)")
      .option("--place", "the place as read: Calitri, Avellino, Italy")
      .option("--source", "the document: \"Atto di nascita n. 45, Calitri 1901\"")
      .required()
      .option("--page", "where in the document (page, entry, folio)")
      .option("--blob", "the scan's intake id (its sha256, or the first digits of it; see intake list)")
      .option("--confidence", "how sure the reading is")
      .choices({"high", "medium", "low"})
      .option("--transcript", "the text of the record as transcribed")
      .option("--note", "a note for the reviewer")
      .option("--actor", ACTOR_HELP)
      .example("vesk truth evidence add --project case1 --person @I9@ --fact BIRT --date \"12 MAR 1901\" "
               "--place \"Calitri, Avellino, Italy\" --source \"Atto di nascita n. 45, Calitri 1901\" --blob 3f9a0c2b")
      .handler(evidence_add_cmd);
  truth.command("packets", "list accepted evidence packets as JSON")
      .option("--project", "project id")
      .required()
      .flag("--json", JSON_HELP)
      .read_only()
      .handler(packets_cmd);
  truth.command("packet", "load one evidence packet as JSON")
      .positional("PACKET_ID", "evidence packet_id")
      .option("--project", "project id")
      .required()
      .flag("--json", JSON_HELP)
      .read_only()
      .handler(packet_cmd);
}

}  // namespace vesk::truth
