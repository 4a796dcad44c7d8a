#pragma once

#include "core/fs.hpp"
#include "core/regex.hpp"
#include "strip/strip.hpp"

#include <set>
#include <string>

namespace vesk::ai::testing {

// "⟦SSN:<id>:last4=<last4>⟧", spelled out byte by byte.
inline std::string token(const std::string& id, const std::string& last4) {
  return "\xE2\x9F\xA6SSN:" + id + ":last4=" + last4 + "\xE2\x9F\xA7";
}

// The first full number left in the text once the tokens naming known secrets are taken out, or "".
inline std::string leaked_number(const std::string& text, const std::set<std::string>& known_ids) {
  static const core::Regex any_token(strip::SSN_TOKEN_PATTERN);
  static const core::Regex full_number(strip::FULL_NUMBER_PATTERN);
  std::string rest = any_token.replace(text, [&](const core::Regex::Match& m) {
    return known_ids.count(std::string(m.str(1))) ? std::string(" ") : std::string(m.str());
  });
  auto m = full_number.search(rest);
  return m ? std::string(m->str()) : std::string();
}

// The whole pack as the operator reads it, written out line by line.
inline std::string expected_pack(const std::string& date, const std::string& project, const std::string& root,
                                 const std::string& dir, const std::string& people, const std::string& proposals,
                                 const std::string& packets, const std::string& intake) {
  return "# Vesk AI context pack\n"
         "\n"
         "- **Generated:** " + date + "\n"
         "- **Project:** `" + project + "`\n"
         "- **Vault root:** `" + root + "` (local only \xE2\x80\x94 do not upload vault files)\n"
         "- **Pack path project dir:** `" + dir + "`\n"
         "\n"
         "## Rules for the AI assistant (non-negotiable)\n"
         "\n"
         "1. You may **suggest** research steps, drafts, and explanations.\n"
         "2. You must **not** write `gedcom/truth.ged` yourself \xE2\x80\x94 only a human runs `vesk truth approve` "
         "(or desktop Approve + confirm).\n"
         "3. Prefer **cassette / practice** portals; live modes need explicit human confirm.\n"
         "4. Never invent living relatives' PII. Synthetic fixtures use **900-series** SSNs only.\n"
         "5. HTR is Transkribus/mock \xE2\x80\x94 **no LLM-NAS** handwriting loops (K177).\n"
         "6. If the user pastes secrets, remind them to use `vesk strip` / this pack instead of raw vault dumps.\n"
         "\n"
         "## People (from truth.ged)\n"
         "\n" + people + "\n"
         "\n"
         "## Pending proposals (Approve queue)\n"
         "\n" + proposals + "\n"
         "\n"
         "## Evidence packets (inbox)\n"
         "\n" + packets + "\n"
         "\n"
         "## Intake (files in vault)\n"
         "\n" + intake + "\n"
         "\n"
         "## Suggested next commands (operator)\n"
         "\n"
         "```bash\n"
         "vesk truth review --project " + project + "\n"
         "vesk playbook plan --project " + project + "\n"
         "vesk tint annotate --mode mock \"\xE2\x80\xA6\"\n"
         "# After human review only:\n"
         "# vesk truth approve --project " + project + " <proposal_id>\n"
         "```\n"
         "\n"
         "---\n"
         "*Pack built by `vesk ai pack`. Secrets stripped for outbound AI. auto_merge=false.*\n";
}

inline const std::string NO_TREE = "*(no truth.ged yet \xE2\x80\x94 import a GEDCOM or approve finds first)*";
inline const std::string NO_PROPOSALS = "*(none pending)*";
inline const std::string NO_PACKETS = "*(no evidence packets)*";
inline const std::string NO_INTAKE = "*(empty intake)*";

}  // namespace vesk::ai::testing
