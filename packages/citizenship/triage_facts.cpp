#include "citizenship/citizenship.hpp"

namespace vesk::citizenship {

// The order of this table is the order of the facts' JSON form.
const std::array<TriageFactField, TRIAGE_FACT_COUNT> TRIAGE_FACT_FIELDS = {{
    {"ancestor_naturalized_before_next_birth", &TriageFacts::ancestor_naturalized_before_next_birth},
    {"next_gen_minor_at_naturalization", &TriageFacts::next_gen_minor_at_naturalization},
    {"maternal_child_born_before_1948", &TriageFacts::maternal_child_born_before_1948},
    {"meets_quarro_parent_grandparent_exclusive_italian",
     &TriageFacts::meets_quarro_parent_grandparent_exclusive_italian},
    {"filed_before_2025_03_27_rome", &TriageFacts::filed_before_2025_03_27_rome},
    {"prefer_comune_residency", &TriageFacts::prefer_comune_residency},
    {"parent_already_recognized_italian", &TriageFacts::parent_already_recognized_italian},
    {"registering_minor_foreign_birth", &TriageFacts::registering_minor_foreign_birth},
    {"marriage_to_italian", &TriageFacts::marriage_to_italian},
    {"severe_name_mismatch", &TriageFacts::severe_name_mismatch},
    {"post_1992_bipolar_minor_issue", &TriageFacts::post_1992_bipolar_minor_issue},
    {"pre_2025_clear_intent_claim", &TriageFacts::pre_2025_clear_intent_claim},
    {"quarro_under_constitutional_review", &TriageFacts::quarro_under_constitutional_review},
    {"minor_sezioni_unite_watch", &TriageFacts::minor_sezioni_unite_watch},
    {"appointment_impossible_claim", &TriageFacts::appointment_impossible_claim},
    {"abroad_applicant_long_horizon", &TriageFacts::abroad_applicant_long_horizon},
    {"italian_parent_gp_residency_plan", &TriageFacts::italian_parent_gp_residency_plan},
    {"comune_abis_claim", &TriageFacts::comune_abis_claim},
    {"beneficio_art4_track", &TriageFacts::beneficio_art4_track},
    {"riacquisto_window_claim", &TriageFacts::riacquisto_window_claim},
    {"consular_abis_claim", &TriageFacts::consular_abis_claim},
    {"consular_cap_watch", &TriageFacts::consular_cap_watch},
    {"applicant_born_abroad", &TriageFacts::applicant_born_abroad},
    {"applicant_holds_other_citizenship", &TriageFacts::applicant_holds_other_citizenship},
    {"exception_a_application_filed", &TriageFacts::exception_a_application_filed},
    {"exception_a_bis_appointment_communicated", &TriageFacts::exception_a_bis_appointment_communicated},
    {"exception_b_court_case_filed", &TriageFacts::exception_b_court_case_filed},
    {"exception_d_parent_resided_in_italy", &TriageFacts::exception_d_parent_resided_in_italy},
    {"child_lived_with_parent_at_loss", &TriageFacts::child_lived_with_parent_at_loss},
    {"italian_ancestor_died_before_1861", &TriageFacts::italian_ancestor_died_before_1861},
    {"parent_or_grandparent_citizen_by_birth", &TriageFacts::parent_or_grandparent_citizen_by_birth},
    {"child_within_declaration_term", &TriageFacts::child_within_declaration_term},
}};

core::Json TriageFacts::to_json() const {
  core::Json out = core::Json::object();
  for (const auto& f : TRIAGE_FACT_FIELDS) out[f.name] = this->*f.member;
  return out;
}

TriageFacts TriageFacts::from_json(const core::Json& object) {
  TriageFacts facts;
  if (!object.is_object()) return facts;
  for (const auto& f : TRIAGE_FACT_FIELDS) {
    auto it = object.find(f.name);
    if (it != object.end()) facts.*f.member = *it;
  }
  return facts;
}

core::Json* TriageFacts::field(std::string_view name) {
  for (const auto& f : TRIAGE_FACT_FIELDS) {
    if (name == f.name) return &(this->*f.member);
  }
  return nullptr;
}

bool is_exactly_true(const core::Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_exactly_false(const core::Json& value) { return value.is_boolean() && !value.get<bool>(); }

}  // namespace vesk::citizenship
