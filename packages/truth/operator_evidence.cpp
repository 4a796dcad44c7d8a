// Evidence the operator holds (a certificate, a register page), written as a packet without hand-made JSON.

#include <string>
#include <vector>

#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/gedcom_internal.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

namespace {

std::string one_line_text(const std::string& what, const std::string& value) {
  if (!core::is_valid_utf8(value) || gedcom_detail::contains_break(value)) {
    throw core::InvalidValue(what + " must be one line of UTF-8 text");
  }
  return std::string(core::trim(value));
}

// The intake item a --blob names: its full hash, a prefix of at least 6 hexadecimal digits, or its blob name.
core::Json find_blob(const vault::Project& project, const std::string& wanted) {
  core::Json manifest = intake::load_manifest(project.ensure(), project.id());
  std::string key = core::lower_utf8(core::trim(wanted));
  if (auto dot = key.find('.'); dot != std::string::npos) key.resize(dot);
  std::vector<core::Json> found;
  if (key.size() >= 6) {
    for (const auto& item : manifest["items"]) {
      if (item.is_object() && item.contains("sha256") && item["sha256"].is_string() &&
          item["sha256"].get_ref<const std::string&>().starts_with(key)) {
        found.push_back(item);
      }
    }
  }
  if (found.empty()) {
    throw core::NotFound("no intake item matches blob '" + wanted + "' (see: vesk intake list --project " +
                         project.id() + ")");
  }
  if (found.size() > 1) throw core::InvalidValue("blob '" + wanted + "' matches more than one intake item");
  return found.front();
}

bool person_in_tree(const fs::path& tree, const std::string& xref) {
  bool found = false;
  scan_gedcom_file(
      tree,
      [&](const GedcomFields& f) {
        if (f.level == 0 && f.xref == xref && f.tag == "INDI") found = true;
      },
      GedcomScanOptions{true});
  return found;
}

}  // namespace

EvidencePacket add_operator_evidence(const vault::Project& project, const OperatorEvidence& evidence,
                                     const std::optional<std::string>& actor) {
  static const core::Regex PERSON_XREF("@[^@]+@");
  const std::string xref = std::string(core::trim(evidence.person));
  if (!PERSON_XREF.full_match(xref)) throw core::InvalidValue("invalid person xref: '" + evidence.person + "'");
  const std::string fact = core::upper_ascii(core::trim(evidence.fact));
  if (!gedcom_detail::is_valid_tag(fact)) throw core::InvalidValue("invalid GEDCOM fact tag: '" + evidence.fact + "'");
  const std::string source = one_line_text("--source", evidence.source);
  if (source.empty()) throw core::InvalidValue("--source must name the document (e.g. 'Atto di nascita n. 45, Calitri 1901')");

  core::Json claim = core::Json::object();
  claim["fact"] = fact;
  if (evidence.date) {
    std::string date = one_line_text("--date", *evidence.date);
    if (!parse_gedcom_date(iso_date_to_gedcom(date)).known()) {
      throw core::InvalidValue("unreadable date: '" + date + "' (write it as 12 MAR 1901, MAR 1901, ABT 1901 or 1901-03-12)");
    }
    claim["date"] = date;
  }
  if (evidence.place) claim["place"] = one_line_text("--place", *evidence.place);
  if (evidence.transcript && !core::trim(*evidence.transcript).empty()) {
    if (!core::is_valid_utf8(*evidence.transcript)) throw core::InvalidValue("--transcript must be UTF-8 text");
    claim["transcript"] = *evidence.transcript;
  }
  if (evidence.note) claim["note"] = one_line_text("--note", *evidence.note);

  std::string confidence = core::lower_utf8(core::trim(evidence.confidence.value_or("")));
  if (!confidence.empty() && confidence != "high" && confidence != "medium" && confidence != "low") {
    throw core::InvalidValue("--confidence must be high, medium or low: '" + *evidence.confidence + "'");
  }

  fs::path tree = project.ensure() / TRUTH_GED_REL;
  std::error_code ec;
  if (fs::is_regular_file(tree, ec) && !person_in_tree(tree, xref)) {
    throw core::NotFound("INDI not found in truth.ged: " + xref + " (see: vesk truth people --project " +
                         project.id() + ")");
  }

  core::Json src = core::Json::object();
  src["kind"] = "document";
  src["ref"] = source;
  src["title"] = source;
  if (evidence.page) src["page"] = one_line_text("--page", *evidence.page);
  src["retrieved"] = core::local_date_today();
  if (evidence.blob) {
    core::Json item = find_blob(project, *evidence.blob);
    std::string sha = item["sha256"].get<std::string>();
    src["blob"] = sha;
    src["local_path"] = std::string(intake::RAW_DIR) + "/" +
                        intake::blob_name(sha, item.contains("filename") ? core::json_as_text(item["filename"]) : "");
  } else {
    src["local_path"] = "";
  }

  std::string hex;
  for (char c : core::uuid4()) {
    if (c != '-') hex.push_back(c);
    if (hex.size() == 10) break;
  }
  EvidencePacket packet;
  packet.packet_id = "ep_op_" + hex;
  packet.portal = "operator";
  packet.person_refs = {xref};
  packet.claim = claim;
  packet.status = "CANDIDATE";
  packet.source = src;
  packet.added_by = "operator";
  core::Json data = packet.to_json();
  if (!confidence.empty()) data["confidence"] = confidence;
  packet = EvidencePacket::from_json(data);
  fs::path path = accept_evidence_packet(project, packet);

  core::Json extra = core::Json::object();
  extra["xref"] = xref;
  extra["fact"] = fact;
  extra["source"] = source;
  if (src.contains("blob")) extra["blob"] = src["blob"];
  detail::audit_truth(project.ensure(), "truth.evidence_add", packet.packet_id, extra, audit::actor_or_os_user(actor));
  return packet;
}

}  // namespace vesk::truth
