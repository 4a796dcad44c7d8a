#include "citizenship/citizenship.hpp"

#include "citizenship/legal.hpp"

#include <algorithm>
#include <functional>

namespace vesk::citizenship {

const std::vector<std::string> APPOINTMENT_EVIDENCE_DOC_IDS = {
    "DOC_PRENOTAMI_SCREENSHOT",     "DOC_PRENOTAMI_ACCOUNT_EMAIL", "DOC_PRENOTAMI_CONFIRM_EMAIL",
    "DOC_CONSULAR_SECTION_EMAIL",   "DOC_CONSULATE_CORRESPONDENCE", "DOC_CONSULATE_WAITLIST",
    "DOC_EMBASSY_SUSPENSION_NOTICE", "DOC_GDPR_ART15_PACKET",
};
const std::vector<std::string> MUNICIPAL_A_BIS_DOC_IDS = {"DOC_COMUNE_APPT_NOTICE", "DOC_DOMANDA_PROTOCOL"};
const std::vector<std::string> CONSULAR_A_BIS_DOC_IDS = {
    "DOC_PRENOTAMI_CONFIRM_EMAIL", "DOC_CONSULAR_SECTION_EMAIL", "DOC_DOMANDA_PROTOCOL", "DOC_FEE_600_PROOF"};
const std::vector<std::string> BENEFICIO_DOC_IDS = {"DOC_BENEFICIO_DECLARATION"};
const std::vector<std::string> LETT_D_RESIDENCY_DOC_IDS = {"DOC_STORICO_RESIDENZA"};

namespace {

struct SoftFlagRule {
  SoftFlagId code;
  std::function<bool(const TriageFacts&)> applies;
  const std::vector<std::string>* evidence;  // nullptr: none
};

bool on(const core::Json& value) { return is_exactly_true(value); }

// Checked in this order (which is not the order of SoftFlagId); every rule that holds raises its flag. The texts
// and their sources are the legal data file's, under the flag's code.
const std::vector<SoftFlagRule>& soft_flag_rules() {
  static const std::vector<SoftFlagRule> rules = {
      {SoftFlagId::SF_QUARRO_COSTITUZIONALE,
       [](const TriageFacts& f) {
         return on(f.quarro_under_constitutional_review) ||
                is_exactly_false(f.meets_quarro_parent_grandparent_exclusive_italian);
       },
       nullptr},
      {SoftFlagId::SF_MINOR_SEZIONI_UNITE,
       [](const TriageFacts& f) { return on(f.next_gen_minor_at_naturalization) || on(f.minor_sezioni_unite_watch); },
       nullptr},
      {SoftFlagId::SF_APPT_IMPOSSIBLE, [](const TriageFacts& f) { return on(f.appointment_impossible_claim); },
       &APPOINTMENT_EVIDENCE_DOC_IDS},
      {SoftFlagId::SF_CASS_13818_HINT, [](const TriageFacts& f) { return on(f.appointment_impossible_claim); },
       &APPOINTMENT_EVIDENCE_DOC_IDS},
      {SoftFlagId::SF_COMUNE_A_BIS, [](const TriageFacts& f) { return on(f.comune_abis_claim); },
       &MUNICIPAL_A_BIS_DOC_IDS},
      {SoftFlagId::SF_CONSULAR_A_BIS, [](const TriageFacts& f) { return on(f.consular_abis_claim); },
       &CONSULAR_A_BIS_DOC_IDS},
      {SoftFlagId::SF_VENUE_ROME_CENTRAL, [](const TriageFacts& f) { return on(f.abroad_applicant_long_horizon); },
       nullptr},
      {SoftFlagId::SF_CONSULAR_CAP, [](const TriageFacts& f) { return on(f.consular_cap_watch); }, nullptr},
      {SoftFlagId::SF_NAT_2YR_PARENT_GP, [](const TriageFacts& f) { return on(f.italian_parent_gp_residency_plan); },
       &LETT_D_RESIDENCY_DOC_IDS},
      {SoftFlagId::SF_BENEFICIO_ART4, [](const TriageFacts& f) { return on(f.beneficio_art4_track); },
       &BENEFICIO_DOC_IDS},
      {SoftFlagId::SF_RIACQUISTO_WINDOW, [](const TriageFacts& f) { return on(f.riacquisto_window_claim); }, nullptr},
  };
  return rules;
}

}  // namespace

std::string_view soft_flag_name(SoftFlagId id) {
  switch (id) {
    case SoftFlagId::SF_QUARRO_COSTITUZIONALE: return "SF_QUARRO_COSTITUZIONALE";
    case SoftFlagId::SF_MINOR_SEZIONI_UNITE: return "SF_MINOR_SEZIONI_UNITE";
    case SoftFlagId::SF_APPT_IMPOSSIBLE: return "SF_APPT_IMPOSSIBLE";
    case SoftFlagId::SF_VENUE_ROME_CENTRAL: return "SF_VENUE_ROME_CENTRAL";
    case SoftFlagId::SF_NAT_2YR_PARENT_GP: return "SF_NAT_2YR_PARENT_GP";
    case SoftFlagId::SF_CASS_13818_HINT: return "SF_CASS_13818_HINT";
    case SoftFlagId::SF_COMUNE_A_BIS: return "SF_COMUNE_A_BIS";
    case SoftFlagId::SF_BENEFICIO_ART4: return "SF_BENEFICIO_ART4";
    case SoftFlagId::SF_RIACQUISTO_WINDOW: return "SF_RIACQUISTO_WINDOW";
    case SoftFlagId::SF_CONSULAR_A_BIS: return "SF_CONSULAR_A_BIS";
    case SoftFlagId::SF_CONSULAR_CAP: return "SF_CONSULAR_CAP";
  }
  return "";
}

core::Json SoftFlag::to_json() const {
  core::Json out = core::Json::object();
  out["code"] = soft_flag_name(code);
  out["title"] = title;
  out["detail"] = detail;
  out["ui_posture"] = ui_posture;
  out["evidence_doc_ids"] = evidence_doc_ids;
  out["legal_advice"] = false;
  out["sources"] = sources;
  return out;
}

std::vector<SoftFlag> collect_soft_flags(const TriageFacts& facts) {
  std::vector<SoftFlag> flags;
  for (const auto& rule : soft_flag_rules()) {
    if (!rule.applies(facts)) continue;
    const LegalData& legal = LegalData::get();
    const core::Json& entry = legal.entry("soft_flags", soft_flag_name(rule.code));
    flags.push_back({rule.code, core::json_as_text(entry["title"]), core::json_as_text(entry["detail"]),
                     core::json_as_text(entry["ui_posture"]),
                     rule.evidence ? *rule.evidence : std::vector<std::string>{}, legal.sources(entry["sources"])});
  }
  return flags;
}

core::Json soft_flags_as_dicts(const TriageFacts& facts) {
  core::Json out = core::Json::array();
  for (const auto& flag : collect_soft_flags(facts)) out.push_back(flag.to_json());
  return out;
}

std::vector<std::string> evidence_doc_ids_for_facts(const TriageFacts& facts) {
  std::vector<std::string> ids;
  for (const auto& flag : collect_soft_flags(facts)) {
    for (const auto& id : flag.evidence_doc_ids) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  return ids;
}

core::Json court_glossary() {
  const LegalData& legal = LegalData::get();
  core::Json out = core::Json::array();
  for (const auto& entry : legal.data()["court_glossary"]) {
    out.push_back({{"body", entry["body"]}, {"role", entry["role"]}, {"sources", legal.sources(entry["sources"])}});
  }
  return out;
}

}  // namespace vesk::citizenship
