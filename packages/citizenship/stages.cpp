#include "citizenship/citizenship.hpp"

namespace vesk::citizenship {

namespace {

struct Stage {
  int step;
  const char* title;
  std::vector<std::string> actions;
  const char* done_when;
  std::vector<std::string> failure_modes;  // empty: the key is left out
};

const Stage TRIAGE_STAGE = {
    0,
    "Eligibility triage (not legal advice)",
    {"Capture Italian root: birth date/comune, emigration year, naturalization date (if any)",
     "List each generation: birth date, gender, marriage date",
     "Run red-flag checks (Minor Issue, 1948 maternal, Law 74/2025, name mismatches)",
     "If admin path blocked → switch to judicial pathway ID and consult counsel"},
    "Pathway ID chosen; red flags recorded; admin halt acknowledged if any",
    {}};

const std::vector<Stage> BIRTH_REG_STAGES = {
    {1,
     "Child foreign birth certificate (long-form)",
     {"Order long-form US (or other) birth certificate", "Apostille by issuing jurisdiction",
      "Translate per consulate rules"},
     "Apostilled + translated birth packet ready for consulate vital stats",
     {}},
    {2,
     "Register with consulate / AIRE",
     {"Confirm parent is already a recognized Italian in AIRE",
      "File birth registration within consulate / Budget Law fee window (verify current deadline)"},
     "Birth transcribed; child registered — not a full jure sanguinis recognition case",
     {}},
};

const std::vector<Stage> NATURALIZATION_STAGES = {
    {1,
     "Gather naturalization dossier",
     {"Marriage certificate or residency proof as applicable", "FBI / multi-country criminal records",
      "B1 language certificate when required"},
     "Core NAT docs physically secured",
     {}},
    {2,
     "Apostille → translate → file",
     {"Apostille all foreign public documents", "Use *traduzione asseverata* when filing in Italy",
      "Submit via Portale Servizi / prefettura / consulate checklist"},
     "Application lodged; keep receipts in vault",
     {}},
};

// Steps 1 to 4 of every jure sanguinis pathway.
const std::vector<Stage> JS_COMMON_STAGES = {
    {1,
     "Research then order Italian *copia integrale*",
     {"Use Antenati/FS deep links to locate the act (research only)",
      "Request *Copia Integrale dell'atto di nascita* from the Comune (PEC/mail + ID)",
      "Do not treat Antenati screenshots as filing documents"},
     "Physical stamped *copia integrale* arrives from Italy",
     {"Estratto omitted marginalia", "Wrong comune / soppresso successor"}},
    {2,
     "US long-form vitals for every generation",
     {"Order long-form birth/marriage/death for the transmission chain",
      "Reject short-form / souvenir hospital copies"},
     "State-issued long-form originals with seals secured",
     {}},
    {3,
     "Naturalization proof OR no-record letters",
     {"If naturalized: Certificate of Naturalization / petition (NARA/USCIS)",
      "If never naturalized: USCIS Letter of No Record + NARA negative + local court negatives",
      "Census/draft/passenger 'Alien' = research aid only"},
     "Filing-grade naturalization or no-record packet secured",
     {}},
    {4,
     "Hague Apostille (originals first)",
     {"Sort docs by issuing authority (State A, State B, Federal)", "State vitals → that state's Secretary of State",
      "Federal (NARA/USCIS chain) → US Department of State as required",
      "Never apostille a photocopy or the translation alone"},
     "Every non-Italian public doc has a Hague Apostille attached",
     {}},
};

const char* const CONSULATE_TRANSLATION_ACTION = "Consulate admin: certified Italian translation recognized by that consulate";
const char* const ITALY_TRANSLATION_ACTION = "Comune/court: *traduzione asseverata* (sworn) in Italy";

Stage translation_stage(const char* venue_action) {
  return {5,
          "Translate (venue fork)",
          {venue_action, "Translate every stamp/seal/annotation"},
          "Complete Italian translations paired with apostilled originals",
          {}};
}

const Stage CONSULATE_FILING_STAGE = {
    6,
    "Forms + Prenot@Mi + submit",
    {"Download current consulate Forms 1–4 (or local equivalents)", "Proof of residence in consular jurisdiction",
     "Monitor Prenot@Mi; prepare non-refundable fee per live schedule", "Submit dossier; vault scans of entire pack"},
    "Appointment completed / packet accepted; await recognition → AIRE",
    {}};

const Stage COMUNE_FILING_STAGE = {
    6,
    "Establish residency + file at comune",
    {"Legal entry; lease; *iscrizione anagrafica*", "File with Sindaco; obtain receipt",
     "Apply for *permesso di soggiorno per attesa cittadinanza*"},
    "Comune accepts filing; permesso in process",
    {}};

const Stage JUDICIAL_FILING_STAGE = {
    6,
    "Judicial filing with Italian counsel",
    {"Engage counsel; execute *procura alle liti*", "File *ricorso*; track court order to register citizenship",
     "Vault all pleadings + evidence pack"},
    "Court order issued / registration mandated",
    {}};

const Stage AFTER_RECOGNITION_STAGE = {
    7,
    "After recognition — AIRE + passport pack",
    {"Confirm transcription at ancestral comune", "AIRE enrollment", "Codice fiscale; passport appointment",
     "Keep citizenship evidence pack in Vesk vault for relatives"},
    "AIRE active; passport path open; vault pack complete",
    {}};

core::Json stage_json(const Stage& stage) {
  core::Json out = core::Json::object();
  out["step"] = stage.step;
  out["title"] = stage.title;
  out["actions"] = stage.actions;
  out["done_when"] = stage.done_when;
  if (!stage.failure_modes.empty()) out["failure_modes"] = stage.failure_modes;
  return out;
}

}  // namespace

core::Json stages_for_pathway(PathwayId pathway) {
  std::vector<Stage> stages = {TRIAGE_STAGE};
  auto add = [&stages](const std::vector<Stage>& more) { stages.insert(stages.end(), more.begin(), more.end()); };
  switch (pathway) {
    case PathwayId::BIRTH_REG_ABROAD:
      add(BIRTH_REG_STAGES);
      break;
    case PathwayId::NAT_MARRIAGE:
    case PathwayId::NAT_RESIDENCY:
      add(NATURALIZATION_STAGES);
      break;
    case PathwayId::JS_ADMIN_CONSULATE:
    case PathwayId::JS_ADMIN_COMUNE:
    case PathwayId::JS_JUDICIAL_1948:
    case PathwayId::JS_JUDICIAL_MINOR:
    case PathwayId::JS_JUDICIAL_QUARRO:
      add(JS_COMMON_STAGES);
      if (pathway == PathwayId::JS_ADMIN_CONSULATE) {
        stages.push_back(translation_stage(CONSULATE_TRANSLATION_ACTION));
        stages.push_back(CONSULATE_FILING_STAGE);
      } else if (pathway == PathwayId::JS_ADMIN_COMUNE) {
        stages.push_back(translation_stage(ITALY_TRANSLATION_ACTION));
        stages.push_back(COMUNE_FILING_STAGE);
      } else {
        stages.push_back(translation_stage(ITALY_TRANSLATION_ACTION));
        stages.push_back(JUDICIAL_FILING_STAGE);
      }
      stages.push_back(AFTER_RECOGNITION_STAGE);
      break;
  }
  core::Json out = core::Json::array();
  for (const auto& stage : stages) out.push_back(stage_json(stage));
  return out;
}

}  // namespace vesk::citizenship
