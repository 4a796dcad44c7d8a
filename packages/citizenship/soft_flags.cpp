#include "citizenship/citizenship.hpp"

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
  const char* title;
  const char* detail;
  const char* ui_posture;
  const std::vector<std::string>* evidence;  // nullptr: none
};

bool on(const core::Json& value) { return is_exactly_true(value); }

// Checked in this order (which is not the order of SoftFlagId); every rule that holds raises its flag.
const std::vector<SoftFlagRule>& soft_flag_rules() {
  static const std::vector<SoftFlagRule> rules = {
      {SoftFlagId::SF_QUARRO_COSTITUZIONALE,
       [](const TriageFacts& f) {
         return on(f.quarro_under_constitutional_review) ||
                is_exactly_false(f.meets_quarro_parent_grandparent_exclusive_italian);
       },
       "Law 74/2025 — Cost. 63/2026 (Torino) survived",
       "Corte Costituzionale sentenza 63/2026 left art. 3-bis standing on the Torino referral — do **not** say Law "
       "74/2025 was struck down. Further Costituzionale merits (e.g. Mantova/Campobasso after 9 Jun 2026) may still "
       "await deposit. Consult counsel; Vesk does not predict rulings.",
       "Reform survived Torino Cost. challenge — not struck down; other referrals may still be pending.", nullptr},
      {SoftFlagId::SF_MINOR_SEZIONI_UNITE,
       [](const TriageFacts& f) { return on(f.next_gen_minor_at_naturalization) || on(f.minor_sezioni_unite_watch); },
       "Minor Issue — Sezioni Unite (hearing held; written decision pending)",
       "Sezioni Unite hearing held 14 Apr 2026; **no written decision published** as of the K187 lock "
       "(2026-07-22). Pre-1975 minority age under 21 is a research hint only. Soft-flag judicial path — do not "
       "hard-code outcomes.",
       "Hearing held; written Sezioni Unite decision not yet deposited.", nullptr},
      {SoftFlagId::SF_APPT_IMPOSSIBLE, [](const TriageFacts& f) { return on(f.appointment_impossible_claim); },
       "Appointment / filing practically impossible (claim)",
       "Collect dated Prenot@Mi / consulate evidence over weeks/months. Cass. 13818/2026: courts may find interest "
       "to sue (*interesse ad agire*) when administration blocks *presentation* of a request — Vesk stores "
       "evidence; not eligibility, not grandfathering, not art. 3-bis equivalence. Prenot@Mi screenshots are "
       "**not** Circ. 26185 lett. a-bis municipal evidence (use DOC_COMUNE_APPT_NOTICE / DOC_DOMANDA_PROTOCOL). "
       "Never label the user 'grandfathered'.",
       "Consular evidence pack only — not Circ. 26185 a-bis; not eligibility / not grandfathering.",
       &APPOINTMENT_EVIDENCE_DOC_IDS},
      {SoftFlagId::SF_CASS_13818_HINT, [](const TriageFacts& f) { return on(f.appointment_impossible_claim); },
       "Cassazione 13818/2026 — interest to sue when admin blocks filing",
       "Primary lock (K187): Cass. 13818/2026 addresses *interesse ad agire* when consular barriers block "
       "presentation of a request. That is not the same as art. 3-bis grandfathering or 'you qualify'. Evidence "
       "pack matters; Vesk does not file suits.",
       "Evidence / interest-to-sue framing — not an eligibility verdict.", &APPOINTMENT_EVIDENCE_DOC_IDS},
      {SoftFlagId::SF_COMUNE_A_BIS, [](const TriageFacts& f) { return on(f.comune_abis_claim); },
       "Circ. 26185 lett. a / a-bis — municipal domanda / appointment",
       "Interno Circ. 26185: lett. **a** = domanda + docs by 23:59 **27 Mar 2025**; lett. **a-bis** = domanda "
       "filed on the day of an appointment **set and communicated** by the competent *ufficio comunale* by that "
       "same deadline. Evidence = protocol timestamp + appointment communication — **not** Prenot@Mi consular "
       "screenshots. Soft research label only.",
       "Municipal a/a-bis evidence (protocol + comune notice) — never equate to Prenot@Mi.",
       &MUNICIPAL_A_BIS_DOC_IDS},
      {SoftFlagId::SF_CONSULAR_A_BIS, [](const TriageFacts& f) { return on(f.consular_abis_claim); },
       "Consular lett. a / a-bis — Prenot@Mi or section email",
       "Same art. 3-bis letters as Circ. 26185, **consular** evidence pattern (Miami/Montreal): a-bis appointment "
       "= Prenot@Mi confirmation **or** institutional consular-section email by 23:59 **27 Mar 2025** Rome. "
       "Submitted = counter / mail timestamp / Fast-It / received-by-mail. Never auto-declare grandfathered; never "
       "equate to municipal a-bis docs.",
       "Consular a/a-bis (Prenot@Mi confirm / section email) — not Circ. 26185 comune; not eligibility.",
       &CONSULAR_A_BIS_DOC_IDS},
      {SoftFlagId::SF_VENUE_ROME_CENTRAL, [](const TriageFacts& f) { return on(f.abroad_applicant_long_horizon); },
       "MAECI central JS from 1 Jan 2029 — postal originals",
       "L. 11/2026 (new d.lgs. 71/2011 art. 10): adult jure sanguinis recognition abroad is presented to a "
       "**dirigenziale generale** MAECI office **from 1 Jan 2029**, **exclusively by postal service** with "
       "**original paper** + fee proof. Central postal address / vendor rails **TBD** until MAECI implementing "
       "notice. Through 2028 the path remains the consulate of residence. Soft-flag only — Vesk does not mail or "
       "file.",
       "From 1 Jan 2029: postal originals to central MAECI (address TBD); consulate through 2028.", nullptr},
      {SoftFlagId::SF_CONSULAR_CAP, [](const TriageFacts& f) { return on(f.consular_cap_watch); },
       "L. 11/2026 consular annual intake cap through 2028",
       "Until central MAECI start (1 Jan 2029), each consulate’s annual adult JS intake ≤ adult JS recognitions "
       "**concluded** in **2025** at that office, with a floor of **≥ 100** (L. 11/2026 art. 10). Per-consulate "
       "published numbers may lag — soft research label only; never predicts slot availability or eligibility.",
       "Soft cap through 2028 (≤ 2025 concluded; ≥100 floor) — not a queue.", nullptr},
      {SoftFlagId::SF_NAT_2YR_PARENT_GP, [](const TriageFacts& f) { return on(f.italian_parent_gp_residency_plan); },
       "Art. 9 — 2y Italy residency (parent/GP citizen-by-birth)",
       "Interno Circ. 26185 (art. 9 naturalization): when a parent or grandparent is a citizen **by birth**, legal "
       "Italy residency may reduce **3→2 years** (research label only). Separately, art. 3-bis lett. **d** needs "
       "certificato storico di residenza proving parent ≥2 continuous years in Italy *after* acquiring citizenship "
       "and *before* the child’s birth — party affidavits alone insufficient (Circ. 26185 / 36356). Never invents "
       "eligibility.",
       "Art. 9 → 2y residency research; lett. d → storico — never auto-eligible.", &LETT_D_RESIDENCY_DOC_IDS},
      {SoftFlagId::SF_BENEFICIO_ART4, [](const TriageFacts& f) { return on(f.beneficio_art4_track); },
       "Beneficio di legge (art. 4) — Circ. 19951 soft deadline 31 May 2029",
       "Not iure sanguinis from birth — status from the day after conditions are met. Parent must be citizen **per "
       "nascita** (circular). Declaration in person before stato civile + **€250** contributo per minore. Circ. "
       "**19951** extends the declaration deadline to **31 May 2029** for the eligible minors class (minors on 24 "
       "May 2025 / 3-bis a/a-bis/b children) — does **not** enlarge the class. Soft calendar only. Prefer Interno "
       "over stale consular pages still showing 31 May 2026.",
       "Soft deadline 31 May 2029 for eligible class — not an eligibility grant.", &BENEFICIO_DOC_IDS},
      {SoftFlagId::SF_RIACQUISTO_WINDOW, [](const TriageFacts& f) { return on(f.riacquisto_window_claim); },
       "Riacquisto soft calendar — 1 Jul 2025 – 31 Dec 2027",
       "Circ. 26185: riacquisto window **1 Jul 2025 – 31 Dec 2027** for losses under L. 555/1912 not after 15 Aug "
       "1992; not for renunciations from 16 Aug 1992. Soft calendar label only — Vesk does not file or decide "
       "eligibility.",
       "Soft window 1 Jul 2025 – 31 Dec 2027 — research label only.", nullptr},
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
  return out;
}

std::vector<SoftFlag> collect_soft_flags(const TriageFacts& facts) {
  std::vector<SoftFlag> flags;
  for (const auto& rule : soft_flag_rules()) {
    if (!rule.applies(facts)) continue;
    flags.push_back({rule.code, rule.title, rule.detail, rule.ui_posture,
                     rule.evidence ? *rule.evidence : std::vector<std::string>{}});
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
  core::Json out = core::Json::array();
  out.push_back({{"body", "Corte Costituzionale"},
                 {"role",
                  "Whether a law complies with the Constitution. Cost. 63/2026 left Law 74/2025 art. 3-bis standing "
                  "(Torino referral). Further referrals (e.g. Mantova/Campobasso) may still be pending deposit — "
                  "Vesk does not predict outcomes."}});
  out.push_back({{"body", "Corte di Cassazione"},
                 {"role",
                  "How lower courts should interpret the law; Sezioni Unite can unify conflicting lines (e.g. Minor "
                  "Issue). Cass. 13818/2026 addresses interest to sue when administration blocks presentation of a "
                  "request — not an eligibility verdict."}});
  return out;
}

}  // namespace vesk::citizenship
