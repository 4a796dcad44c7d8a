// The source an approval cites: a SOUR record for the packet's portal and collection (or the operator's own
// document), an OBJE record for each scan, found in the tree when it already holds them.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "intake/intake.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_internal.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

namespace {

std::string text_at(const core::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
  return std::string(core::trim(core::json_as_text(object[key])));
}

// The names the portals are published under.
std::string portal_title(const std::string& portal) {
  static const std::map<std::string, std::string> NAMES = {{"fs", "FamilySearch"},
                                                           {"antenati", "Portale Antenati"},
                                                           {"ancestry", "Ancestry"},
                                                           {"htr", "Handwriting transcription"}};
  auto it = NAMES.find(portal);
  return it == NAMES.end() ? portal : it->second;
}

// Confidence words map onto the certainty scale of source citations (0 unreliable .. 3 direct evidence).
std::optional<int> quay_of(const core::Json& packet) {
  core::Json value = packet.contains("confidence") ? packet["confidence"] : core::Json();
  if (value.is_null() && packet.contains("claim") && packet["claim"].is_object() &&
      packet["claim"].contains("confidence")) {
    value = packet["claim"]["confidence"];
  }
  if (value.is_number_integer()) {
    long long n = value.get<long long>();
    if (n >= 0 && n <= 3) return static_cast<int>(n);
    return std::nullopt;
  }
  std::string word = core::lower_utf8(core::trim(core::json_as_text(value)));
  if (word == "high") return 3;
  if (word == "medium") return 2;
  if (word == "low") return 1;
  if (word == "unreliable") return 0;
  return std::nullopt;
}

// A scan cited from the evidence: the blob in raw/ and the name it came with.
struct Scan {
  std::string file;  // as the tree names it, relative to the tree's folder
  std::string form;  // the file's format, from its suffix
  std::string title;
};

std::string form_of(const std::string& name) {
  std::string suffix = core::lower_utf8(intake::file_suffix(name));
  if (!suffix.empty()) suffix.erase(0, 1);
  if (suffix == "jpeg") return "jpg";
  if (suffix == "tiff") return "tif";
  return suffix.empty() ? "unknown" : suffix;
}

// The tree lives in gedcom/, so a blob of raw/ is ../raw/<name> from there.
Scan scan_of_blob(const fs::path& project_dir, const std::string& blob_name, const std::string& title) {
  (void)project_dir;
  return Scan{"../" + std::string(intake::RAW_DIR) + "/" + blob_name, form_of(blob_name), title};
}

// The scans the evidence names: the blob given with it, a local copy inside the project, and for the operator's
// own evidence the scans linked in intake to this person and fact.
std::vector<Scan> scans_of(const vault::Project& project, const core::Json& packet, const Proposal& proposal) {
  std::vector<Scan> out;
  const fs::path& dir = project.ensure();
  core::Json manifest = intake::load_manifest(dir, project.id());
  const core::Json source = packet.contains("source") ? packet["source"] : core::Json::object();
  auto add_item = [&](const core::Json& item) {
    std::string sha = text_at(item, "sha256"), name = text_at(item, "filename");
    if (sha.empty()) return;
    std::string blob = intake::blob_name(sha, name);
    std::error_code ec;
    if (!fs::is_regular_file(dir / intake::RAW_DIR / blob, ec)) return;
    Scan scan = scan_of_blob(dir, blob, name);
    for (const auto& s : out) {
      if (s.file == scan.file) return;
    }
    out.push_back(scan);
  };
  if (std::string sha = text_at(source, "blob"); !sha.empty()) {
    if (core::Json* item = intake::find_item(manifest, sha)) add_item(*item);
  }
  if (std::string local = text_at(source, "local_path"); !local.empty()) {
    fs::path path = fs::path(local).is_absolute() ? fs::path(local) : dir / local;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    fs::path raw = fs::weakly_canonical(dir / intake::RAW_DIR, ec);
    auto rel = canonical.lexically_relative(raw);
    if (!ec && !rel.empty() && rel.begin()->string() != ".." && rel.has_filename() &&
        std::distance(rel.begin(), rel.end()) == 1 && fs::is_regular_file(canonical, ec)) {
      Scan scan = scan_of_blob(dir, rel.string(), rel.string());
      if (std::none_of(out.begin(), out.end(), [&](const Scan& s) { return s.file == scan.file; })) {
        out.push_back(scan);
      }
    }
  }
  if (text_at(packet, "portal") == "operator" && manifest["items"].is_array()) {
    const std::string xref = detail::proposal_xref(proposal), tag = proposal.fact_tag();
    for (const auto& item : manifest["items"]) {
      if (!item.is_object() || !item.contains("links") || !item["links"].is_array()) continue;
      for (const auto& link : item["links"]) {
        if (text_at(link, "person") != xref) continue;
        std::string fact = text_at(link, "fact");
        if (fact.empty() || fact == tag) add_item(item);
      }
    }
  }
  return out;
}

// The level-1 lines of the SOUR record an approval cites.
std::vector<std::pair<std::string, std::string>> source_record_of(const core::Json& packet) {
  const std::string portal = text_at(packet, "portal");
  const core::Json source = packet.contains("source") ? packet["source"] : core::Json::object();
  std::string title = text_at(source, "title");
  std::string publication;
  if (portal != "operator") {
    publication = portal_title(portal);
    if (title.empty()) title = text_at(source, "collection");
    if (title.empty() && packet.contains(portal == "fs" ? "familysearch" : portal)) {
      const core::Json& detail = packet[portal == "fs" ? "familysearch" : portal];
      for (const char* key : {"collection", "title", "archive"}) {
        if (title.empty()) title = text_at(detail, key);
      }
    }
    if (title.empty()) title = publication + " records";
  }
  if (title.empty()) title = text_at(source, "ref");
  if (is_synthetic_packet(packet)) title = "[SYNTHETIC] " + title;
  std::vector<std::pair<std::string, std::string>> lines = {{"TITL", title}};
  if (!publication.empty()) lines.emplace_back("PUBL", publication);
  return lines;
}

// Where in the source: the page the operator named, else the record's locator.
std::string page_of(const core::Json& packet) {
  const core::Json source = packet.contains("source") ? packet["source"] : core::Json::object();
  std::string page = text_at(source, "page");
  if (page.empty() && text_at(packet, "portal") != "operator") page = text_at(source, "ref");
  return page;
}

// The level-0 SOUR and OBJE records of a tree and every pointer it uses, for reuse and for new names.
struct TreeRecords {
  std::set<std::string> xrefs;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> sources;  // xref, TITL/PUBL/AUTH
  std::map<std::string, std::string> objects;                                        // FILE -> xref
};

TreeRecords scan_records(const fs::path& tree) {
  TreeRecords out;
  std::string record_tag, record_xref, last_tag;
  scan_gedcom_file(tree, [&](const GedcomFields& f) {
    // A pointer to a record the tree lacks still holds its name: a new record must not answer to it.
    if (f.value.size() > 2 && f.value.front() == '@' && f.value.back() == '@' &&
        f.value.find('@', 1) == f.value.size() - 1) {
      out.xrefs.insert(std::string(f.value));
    }
    if (f.level == 0) {
      record_tag = std::string(f.tag);
      record_xref = std::string(f.xref);
      if (!f.xref.empty()) out.xrefs.insert(record_xref);
      if (record_tag == "SOUR" && !record_xref.empty()) out.sources.push_back({record_xref, {}});
      return;
    }
    if (record_tag == "SOUR" && !record_xref.empty()) {
      auto& fields = out.sources.back().second;
      if (f.level == 1) {
        last_tag = std::string(f.tag);
        if ((last_tag == "TITL" || last_tag == "PUBL" || last_tag == "AUTH") && !fields.count(last_tag)) {
          fields[last_tag] = std::string(f.value);
        } else {
          last_tag.clear();
        }
      } else if (f.level == 2 && !last_tag.empty() && (f.tag == "CONC" || f.tag == "CONT")) {
        fields[last_tag] += (f.tag == "CONT" ? "\n" : "") + std::string(f.value);
      }
    } else if (record_tag == "OBJE" && !record_xref.empty() && f.level == 1 && f.tag == "FILE") {
      out.objects.emplace(std::string(f.value), record_xref);
    }
  });
  return out;
}

std::string new_xref(TreeRecords& records, char prefix) {
  long long highest = 0;
  for (const std::string& x : records.xrefs) {
    if (x.size() < 4 || x[1] != prefix) continue;
    std::string digits = x.substr(2, x.size() - 3);
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    highest = std::max(highest, std::stoll(digits));
  }
  for (long long n = highest + 1;; ++n) {
    std::string x = "@" + std::string(1, prefix) + std::to_string(n) + "@";
    if (!records.xrefs.count(x)) {
      records.xrefs.insert(x);
      return x;
    }
  }
}

void append_formatted_line(std::string& out, const GedcomLine& line) {
  out += format_line(line);
  out += '\n';
  for (const GedcomLine& child : line.children) append_formatted_line(out, child);
}

core::Json packet_of(const vault::Project& project, const Proposal& proposal) {
  std::string id = core::json_as_text(proposal.member("evidence_packet_id"));
  return load_evidence_packet(project, id).to_json();
}

// Insert records before the trailer, which must stay the last record.
void insert_records(std::string& text, const std::string& records) {
  if (records.empty()) return;
  static constexpr std::string_view TRAILER = "0 TRLR\n";
  if (text.size() >= TRAILER.size() && text.ends_with(TRAILER) &&
      (text.size() == TRAILER.size() || text[text.size() - TRAILER.size() - 1] == '\n')) {
    text.insert(text.size() - TRAILER.size(), records);
  } else {
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += records;
  }
}

}  // namespace

bool is_synthetic_packet(const core::Json& packet) {
  return packet.is_object() && packet.contains("synthetic") && packet["synthetic"].is_boolean() &&
         packet["synthetic"].get<bool>();
}

namespace detail {

CitationParts preview_citation(const vault::Project& project, const Proposal& proposal) {
  CitationParts parts;
  parts.source_xref = "@S?@";
  try {
    core::Json packet = packet_of(project, proposal);
    parts.page = page_of(packet);
    parts.transcript = text_at(packet["claim"], "transcript");
    parts.quay = quay_of(packet);
    for (size_t i = 0; i < scans_of(project, packet, proposal).size(); ++i) parts.media_xrefs.push_back("@O?@");
  } catch (const core::Error&) {
    // A packet gone from the inbox previews without its citation; approving it says why it cannot be cited.
  }
  return parts;
}

ApprovalEdit approval_edit(const vault::Project& project, const fs::path& tree, const Proposal& proposal,
                           const ApproveOptions& options) {
  // A proposal the tree cannot take is refused for that first; one whose packet is gone, for that after.
  std::optional<core::Json> loaded;
  try {
    loaded = packet_of(project, proposal);
  } catch (const core::NotFound&) {
  }
  const core::Json packet = loaded ? *loaded : core::Json::object();
  ApprovalEdit out;
  out.synthetic = is_synthetic_packet(packet);
  TreeRecords records = scan_records(tree);

  std::string new_records;
  CitationParts parts;
  // The source record: one the tree holds with the same title and publisher, else a new one.
  auto wanted = source_record_of(packet);
  for (const auto& [xref, fields] : records.sources) {
    bool same = true;
    for (const char* key : {"TITL", "PUBL", "AUTH"}) {
      auto mine = std::find_if(wanted.begin(), wanted.end(), [&](const auto& p) { return p.first == key; });
      auto theirs = fields.find(key);
      std::string a = mine == wanted.end() ? "" : mine->second;
      std::string b = theirs == fields.end() ? "" : theirs->second;
      if (a != b) same = false;
    }
    if (same) {
      parts.source_xref = xref;
      break;
    }
  }
  if (parts.source_xref.empty()) {
    parts.source_xref = new_xref(records, 'S');
    GedcomLine record{0, parts.source_xref, "SOUR", {}, {}};
    for (const auto& [tag, value] : wanted) {
      std::string flat = value;
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      std::replace(flat.begin(), flat.end(), '\r', ' ');
      record.children.push_back(detail::text_line(1, tag, flat));
    }
    append_formatted_line(new_records, record);
  }
  for (const Scan& scan : scans_of(project, packet, proposal)) {
    auto found = records.objects.find(scan.file);
    if (found != records.objects.end()) {
      parts.media_xrefs.push_back(found->second);
      continue;
    }
    std::string xref = new_xref(records, 'O');
    GedcomLine record{0, xref, "OBJE", {}, {}};
    GedcomLine file{1, {}, "FILE", scan.file, {}};
    file.children.push_back(GedcomLine{2, {}, "FORM", scan.form, {}});
    if (!scan.title.empty()) file.children.push_back(detail::text_line(2, "TITL", scan.title));
    record.children.push_back(std::move(file));
    append_formatted_line(new_records, record);
    records.objects.emplace(scan.file, xref);
    parts.media_xrefs.push_back(xref);
  }
  parts.page = page_of(packet);
  parts.transcript = packet.contains("claim") ? text_at(packet["claim"], "transcript") : std::string();
  parts.quay = quay_of(packet);

  std::optional<std::string> text = rewrite_record_in_file(tree, proposal_xref(proposal), [&](GedcomLine& indi) {
    out.merge = merge_fact(indi, proposal, parts, options);
  });
  if (!text) throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(proposal.member("xref")));
  if (!loaded) packet_of(project, proposal);  // throws: the source to cite is gone
  insert_records(*text, new_records);
  out.text = std::move(*text);
  return out;
}

}  // namespace detail

std::optional<std::string> fact_held_with_source(const vault::Project& project, const core::Json& packet) {
  const fs::path tree = project.ensure() / TRUTH_GED_REL;
  std::error_code ec;
  if (!fs::is_regular_file(tree, ec) || !packet.is_object() || !packet.contains("person_refs") ||
      !packet["person_refs"].is_array() || packet["person_refs"].empty() || !packet["person_refs"][0].is_string() ||
      !packet["claim"].is_object() || !packet["claim"].contains("fact") || !packet["claim"]["fact"].is_string()) {
    return std::nullopt;
  }
  const std::string xref = packet["person_refs"][0].get<std::string>();
  const std::string tag = packet["claim"]["fact"].get<std::string>();
  // The source records of the tree that are this packet's source. A tree that does not read whole cannot say
  // it holds the fact: the packet lands.
  TreeRecords records;
  try {
    records = scan_records(tree);
  } catch (const core::InvalidValue&) {
    return std::nullopt;
  }
  auto wanted = source_record_of(packet);
  std::set<std::string> same_source;
  for (const auto& [sx, fields] : records.sources) {
    bool same = true;
    for (const char* key : {"TITL", "PUBL", "AUTH"}) {
      auto mine = std::find_if(wanted.begin(), wanted.end(), [&](const auto& p) { return p.first == key; });
      auto theirs = fields.find(key);
      if ((mine == wanted.end() ? "" : mine->second) != (theirs == fields.end() ? "" : theirs->second)) same = false;
    }
    if (same) same_source.insert(sx);
  }
  if (same_source.empty()) return std::nullopt;
  const std::string page = page_of(packet);

  Proposal claim;
  claim.xref = xref;
  claim.fact["tag"] = tag;
  claim.fact["date"] = packet["claim"].contains("date") ? packet["claim"]["date"] : core::Json();
  claim.fact["place"] = packet["claim"].contains("place") ? packet["claim"]["place"] : core::Json();
  claim.evidence_packet_id = core::json_as_text(packet["packet_id"]);
  bool held = false;
  try {
    rewrite_record_in_file(tree, xref, [&](GedcomLine& indi) {
      for (const GedcomLine& event : indi.children) {
        if (event.tag != tag) continue;
        bool cited = false;
        for (const GedcomLine& cite : event.children) {
          if (cite.tag != "SOUR" || !same_source.count(cite.value)) continue;
          const GedcomLine* p = cite.child("PAGE");
          if ((p ? p->value : std::string()) == page.substr(0, 248)) cited = true;
        }
        if (!cited) continue;
        GedcomLine alone = indi;
        alone.children = {event};
        if (detail::merge_fact(alone, claim, detail::CitationParts{}, {}).kind == MergeKind::cites_existing) held = true;
      }
    });
  } catch (const core::InvalidValue&) {
    return std::nullopt;  // a claim the approval would refuse is not one the tree holds
  } catch (const core::NotFound&) {
    return std::nullopt;
  }
  if (!held) return std::nullopt;
  return tag + " of " + xref;
}

}  // namespace vesk::truth
