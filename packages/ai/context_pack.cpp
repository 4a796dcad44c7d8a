#include "ai/ai.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "intake/intake.hpp"
#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::ai {

namespace {

// The project's tree, or nothing when it has none yet. A tree that is there but cannot be read fails.
std::optional<truth::GedcomDocument> load_tree(const fs::path& project_dir) {
  fs::path path = project_dir / truth::TRUTH_GED_REL;
  std::error_code ec;
  bool present = fs::exists(path, ec);
  if (ec) throw core::SystemError("cannot read " + path.string() + ": " + ec.message());
  if (!present) return std::nullopt;
  return truth::load_gedcom(path);
}

// The applicant's line (applicant, parent, grandparent, …) and then the people the operator named.
std::vector<ChosenPerson> chosen_people(const fs::path& project_dir, const std::vector<std::string>& named) {
  std::vector<ChosenPerson> chosen;
  fs::path tree = project_dir / "gedcom" / "truth.ged";
  std::error_code ec;
  if (auto applicant = truth::load_applicant(project_dir); applicant && fs::exists(tree, ec)) {
    truth::LineResult line = truth::find_line(tree, applicant->xref);
    for (size_t i = 0; i < line.people.size(); ++i) {
      std::string relationship = i == 0 ? "applicant" : i == 1 ? "parent" : "grandparent";
      for (size_t k = 2; k < i; ++k) relationship = "great-" + relationship;
      chosen.push_back({line.people[i].xref, relationship});
    }
    // Parents and grandparents too, when the line stops short of an Italian-born ancestor.
    for (const auto& f : line.forebears) chosen.push_back({f.xref, f.generation == 1 ? "parent" : "grandparent"});
  }
  for (const auto& xref : named) chosen.push_back({xref, "named by the operator"});
  return chosen;
}

std::string build_pack(const vault::Project& project, const std::string& date, const std::vector<std::string>& named) {
  const fs::path& project_dir = project.ensure();
  PackHeader header{date, project.id(), project.root().string(), project_dir.string()};
  strip::RegistryIndex index = strip::load_registry_index(project);

  // Every read happens before anything is written, and none is caught here: a tree, proposal, packet or
  // manifest that cannot be read fails the whole pack rather than leaving a section out.
  PackSections sections;
  sections.people = people_section(load_tree(project_dir), index, chosen_people(project_dir, named));
  sections.proposals =
      proposals_section(truth::to_json(truth::review_proposals(project, std::string("pending"))), index);
  sections.packets = packets_section(truth::to_json(truth::list_evidence_packets(project)), index);
  sections.intake = intake_section(intake::list_items(project), index);

  // Once more over the whole document: the project id, the paths and any number formed where two values
  // meet are stripped here; tokens already in place stay as they are.
  return strip_pack_text(assemble_context_pack(header, sections), index);
}

}  // namespace

std::string assemble_context_pack(const PackHeader& header, const PackSections& sections) {
  const std::string& p = header.project_id;
  std::string doc;
  doc += "# Vesk AI context pack\n\n";
  doc += "- **Generated:** " + header.date + "\n";
  doc += "- **Project:** `" + p + "`\n";
  doc += "- **Vault root:** `" + header.vault_root + "` (local only \u2014 do not upload vault files)\n";
  doc += "- **Pack path project dir:** `" + header.project_dir + "`\n\n";
  doc += "## Rules for the AI assistant (non-negotiable)\n\n";
  doc += "1. You may **suggest** research steps, drafts, and explanations.\n";
  doc += "2. You must **not** write `gedcom/truth.ged` yourself \u2014 only a human runs `vesk truth approve` "
         "(or desktop Approve + confirm).\n";
  doc += "3. Prefer **cassette / practice** portals; live modes need explicit human confirm.\n";
  doc += "4. Never invent living relatives' PII. Synthetic fixtures use **900-series** SSNs only.\n";
  doc += "5. HTR is Transkribus/mock \u2014 **no LLM-NAS** handwriting loops (K177).\n";
  doc += "6. If the user pastes secrets, remind them to use `vesk strip` / this pack instead of raw vault dumps.\n\n";
  doc += "## People (from truth.ged)\n\n" + sections.people + "\n\n";
  doc += "## Pending proposals (Approve queue)\n\n" + sections.proposals + "\n\n";
  doc += "## Evidence packets (inbox)\n\n" + sections.packets + "\n\n";
  doc += "## Intake (files in vault)\n\n" + sections.intake + "\n\n";
  doc += "## Suggested next commands (operator)\n\n";
  doc += "```bash\n";
  doc += "vesk truth review --project " + p + "\n";
  doc += "vesk playbook plan --project " + p + "\n";
  doc += "vesk tint annotate --mode mock \"\u2026\"\n";
  doc += "# After human review only:\n";
  doc += "# vesk truth approve --project " + p + " <proposal_id>\n";
  doc += "```\n\n";
  doc += "---\n";
  doc += "*Pack built by `vesk ai pack`. Secrets stripped for outbound AI. auto_merge=false.*\n";
  return doc;
}

std::string build_context_pack(const vault::Project& project, const std::vector<std::string>& named) {
  return build_pack(project, core::local_date_today(), named);
}

fs::path default_pack_path(const fs::path& project_dir, const std::string& date) {
  return project_dir / PACK_DIR / ("context-pack-" + date + ".md");
}

fs::path write_context_pack(const vault::Project& project, const std::optional<fs::path>& dest,
                            const std::vector<std::string>& named) {
  // One date for the document and its file name, so a pack built across midnight names itself consistently.
  const std::string date = core::local_date_today();
  std::string pack = build_pack(project, date, named);
  fs::path path = dest ? *dest : default_pack_path(project.ensure(), date);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw core::SystemError("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  }
  core::write_file_atomic(path, pack);
  return path;
}

}  // namespace vesk::ai
