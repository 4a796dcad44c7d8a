#include "extract/extract.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "extract/detail.hpp"

#include <exception>

namespace vesk::extract {

namespace {

std::string hint_place(const PersonHint& hint) {
  if (hint.comune_suggestion && !hint.comune_suggestion->empty()) return *hint.comune_suggestion;
  return hint.place;
}

}  // namespace

core::Json PlaceSoftPrior::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? core::Json(*v) : core::Json(nullptr); };
  core::Json j = core::Json::object();
  j["query"] = query;
  j["belfiore"] = text_or_null(belfiore);
  j["prov"] = text_or_null(prov);
  j["active"] = active ? core::Json(*active) : core::Json(nullptr);
  j["resolved_nome"] = text_or_null(resolved_nome);
  j["note"] = note;
  return j;
}

core::Json ChecklistStep::to_json() const {
  core::Json j = core::Json::object();
  j["step"] = step;
  j["title"] = title;
  j["actions"] = actions;
  j["done_when"] = done_when;
  j["failure_modes"] = failure_modes;
  return j;
}

std::optional<PlaceSoftPrior> place_soft_prior(const PersonHint& hint, const ComuneList* comuni) {
  const std::string full = hint_place(hint);
  std::string_view place = core::trim_unicode(full);
  if (place.empty()) return std::nullopt;
  PlaceSoftPrior prior;
  prior.query = std::string(core::trim_unicode(place.substr(0, place.find(','))));
  try {
    ComuneRecord record = resolve_comune(prior.query, std::nullopt, comuni);
    prior.belfiore = record.cc;
    prior.prov = record.prov;
    prior.active = record.active;
    prior.resolved_nome = record.nome;
  } catch (const core::Error&) {
    // Unresolved (no data, no match, ambiguous): the prior stays empty, never an error.
  }
  return prior;
}

std::vector<ChecklistStep> find_checklist_steps(const PersonHint& hint, const ComuneList* comuni) {
  std::string place = hint_place(hint);
  if (place.empty()) place = "(comune unknown — resolve via US records first)";
  std::string year = hint.birth_year ? std::to_string(*hint.birth_year) : "(year unknown)";

  std::optional<std::string> belfiore_note;
  if (auto prior = place_soft_prior(hint, comuni); prior && prior->belfiore) {
    std::string name = prior->resolved_nome && !prior->resolved_nome->empty() ? *prior->resolved_nome : place;
    std::string prov = prior->prov && !prior->prov->empty() ? *prior->prov : "?";
    belfiore_note = "Belfiore soft prior: " + *prior->belfiore + " (" + name + ", " + prov + ")";
  }

  std::vector<ChecklistStep> steps;
  steps.push_back({1,
                   "US hometown ladder (K180 order)",
                   {
                       "Orvane / Ellis passenger list — surname + approx year (failure: ship index miss → try soundex / "
                       "year ±2)",
                       "Naturalization — Declaration of Intention first (often has town); petition second",
                       "WWI/WWII draft cards — often list birth town",
                       "SS-5 (SSA FOIA) — strongest hometown reveal when other paths stall",
                       "USCIS Genealogy Program — A-file / C-file when needed",
                       "IGG NYC indexes if NY/NJ vitals",
                   },
                   "Exact comune name known (not just 'Italy'); note frazione ≠ comune",
                   {
                       "Passenger list says only 'Italy' → escalate to Declaration / draft cards / SS-5",
                       "Declaration missing town → try petition, then draft cards, then SS-5",
                       "Dialect spelling (B↔V) → try alternate comune forms later",
                   }});

  ChecklistStep civil{2,
                      "Italian civil — Antenati " + place + " around " + year,
                      {
                          "Open search-registry Nati for " + place + " / " + year + " (±1–2 years)",
                          "Also check Matrimoni / Morti when birth miss",
                          "Nominative indexes are incomplete — browse register pages if index empty",
                          "Part II / serie “S” = delayed / corrected regs — check when main series misses",
                          "If Antenati volume missing → request Comune copia integrale (dual-original)",
                          "Cite ARK + act number (not ephemeral s_id) in evidence notes",
                          "Save act image into vault raw/; leave merge HUMAN_GATE",
                      },
                      "Act image in vault + evidence packet CANDIDATE",
                      {
                          "Index empty but registers exist → page browse by year",
                          "Antenati gap → Comune *copia integrale* (dual-original path)",
                          "Wrong frazione treated as comune → re-resolve with Belfiore / ISTAT name",
                          "Recent acts (~70-year privacy) may be closed on portal → write Comune",
                          "Baptism ≠ civil birth — parish books when pre-~1866 or civil missing",
                      }};
  if (belfiore_note) civil.actions.push_back(*belfiore_note);
  steps.push_back(std::move(civil));

  steps.push_back({3,
                   "Military backdoor (male ~1850–1920, if civil miss)",
                   {
                       "Liste di Leva / Ruoli Matricolari at Archivio di Stato (province of birth)",
                       "Albo d'Oro / caduti WWI — often search-UI only (no durable deep link)",
                       "Use year + place from draft to re-enter Antenati registry browse",
                   },
                   "Birth year/place pinned OR ruled out",
                   {
                       "No deep link for Albo → open official search UI manually",
                       "Wrong province archive → check birth province not emigration port",
                   }});

  steps.push_back({4,
                   "Human gate",
                   {
                       "Review proposal on Approve screen",
                       "Approve only if names/dates match the act (cousin name collisions are common)",
                       "Optional: `vesk citizenship checklist --from-find` for filing pack",
                   },
                   "truth.ged updated via vesk truth approve only",
                   {
                       "Auto-merge temptation → stop; Approve is the only truth write",
                   }});
  return steps;
}

}  // namespace vesk::extract
