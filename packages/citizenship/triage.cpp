#include "citizenship/citizenship.hpp"

#include "citizenship/legal.hpp"
#include "core/text.hpp"

#include <functional>
#include <map>

namespace vesk::citizenship {

namespace {

// Conditions live here; the texts and their sources live in the legal data file under the same code.
struct RedFlagRule {
  std::function<bool(const TriageFacts&, const Gate&)> applies;
  const char* code;
  std::optional<PathwayId> suggested_pathway;
  bool halt_admin;
  bool halts_descent;
};

bool on(const core::Json& v) { return is_exactly_true(v); }
bool off(const core::Json& v) { return is_exactly_false(v); }

// A naturalisation breaks the line only when the law then in force took citizenship away; the operator's
// fact is read as stated.
const std::vector<RedFlagRule>& red_flag_rules() {
  static const std::vector<RedFlagRule> rules = {
      {[](const TriageFacts&, const Gate& g) { return g.state == GateState::closed; }, "ART_3BIS_CLOSED",
       std::nullopt, true, true},
      {[](const TriageFacts&, const Gate& g) { return g.state == GateState::unset; }, "ART_3BIS_UNSET", std::nullopt,
       false, false},
      {[](const TriageFacts& f, const Gate&) { return on(f.italian_ancestor_died_before_1861); },
       "ANCESTOR_DIED_BEFORE_1861", std::nullopt, true, true},
      {[](const TriageFacts& f, const Gate&) { return on(f.ancestor_naturalized_before_next_birth); },
       "CHAIN_BROKEN_NAT_BEFORE_BIRTH", std::nullopt, true, true},
      // Art. 12 takes citizenship only from a minor who shared the parent's residence.
      {[](const TriageFacts& f, const Gate&) {
         return on(f.next_gen_minor_at_naturalization) && !off(f.child_lived_with_parent_at_loss);
       },
       "MINOR_ISSUE", PathwayId::JS_JUDICIAL_MINOR, true, false},
      {[](const TriageFacts& f, const Gate&) { return on(f.maternal_child_born_before_1948); }, "MATERNAL_1948",
       PathwayId::JS_JUDICIAL_1948, true, false},
      {[](const TriageFacts& f, const Gate&) { return on(f.severe_name_mismatch); }, "NAME_MISMATCH", std::nullopt,
       false, false},
      {[](const TriageFacts& f, const Gate&) { return on(f.post_1992_bipolar_minor_issue); }, "BIPOLIDI_MINOR_SOFT",
       PathwayId::JS_JUDICIAL_MINOR, false, false},
      {[](const TriageFacts& f, const Gate&) { return on(f.pre_2025_clear_intent_claim); }, "SAFE_HARBOR_SOFT",
       PathwayId::JS_JUDICIAL_QUARRO, false, false},
  };
  return rules;
}

RedFlag make_flag(const RedFlagRule& rule) {
  const LegalData& legal = LegalData::get();
  const core::Json& entry = legal.entry("flags", rule.code);
  RedFlag flag;
  flag.code = rule.code;
  flag.title = core::json_as_text(entry["title"]);
  flag.detail = core::json_as_text(entry["detail"]);
  flag.suggested_pathway = rule.suggested_pathway;
  flag.halt_admin = rule.halt_admin;
  flag.halts_descent = rule.halts_descent;
  flag.sources = legal.sources(entry["sources"]);
  flag.confirmed = legal.confirmed(entry["sources"]);
  return flag;
}

bool suggests(const std::vector<RedFlag>& flags, PathwayId pathway) {
  for (const auto& flag : flags) {
    if (flag.suggested_pathway == pathway) return true;
  }
  return false;
}

// The gate's facts in the order they are asked, with the exception each one is.
struct GateFact {
  core::Json TriageFacts::*member;
  const char* name;
  const char* exception;  // empty for the two conditions
};
const std::array<GateFact, 7> GATE_FACTS = {{
    {&TriageFacts::applicant_born_abroad, "applicant_born_abroad", ""},
    {&TriageFacts::applicant_holds_other_citizenship, "applicant_holds_other_citizenship", ""},
    {&TriageFacts::exception_a_application_filed, "exception_a_application_filed", "a"},
    {&TriageFacts::exception_a_bis_appointment_communicated, "exception_a_bis_appointment_communicated", "a-bis"},
    {&TriageFacts::exception_b_court_case_filed, "exception_b_court_case_filed", "b"},
    {&TriageFacts::meets_quarro_parent_grandparent_exclusive_italian,
     "meets_quarro_parent_grandparent_exclusive_italian", "c"},
    {&TriageFacts::exception_d_parent_resided_in_italy, "exception_d_parent_resided_in_italy", "d"},
}};

core::Json question(const std::string& fact, const std::string& text) {
  return core::Json{{"fact", fact}, {"question", text}};
}

std::string fill(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

core::Json route_of(const char* code, const std::map<std::string, std::string>& values = {}) {
  const LegalData& legal = LegalData::get();
  const core::Json& entry = legal.entry("routes", code);
  std::string detail = core::json_as_text(entry["detail"]);
  for (const auto& [key, value] : values) detail = fill(detail, "{" + key + "}", value);
  core::Json route = core::Json::object();
  route["id"] = code;
  route["title"] = entry["title"];
  route["detail"] = detail;
  route["confirmed"] = legal.confirmed(entry["sources"]);
  route["sources"] = legal.sources(entry["sources"]);
  return route;
}

// Residence naturalisation, with the term the law gives this applicant (both terms while it is unknown).
core::Json residence_route(const TriageFacts& facts) {
  const LegalData& legal = LegalData::get();
  const core::Json& entry = legal.entry("routes", "residence_naturalisation");
  std::string years;
  std::string term;
  if (on(facts.parent_or_grandparent_citizen_by_birth)) {
    years = std::to_string(legal.rule("naturalisation_years_descendant"));
    term = core::json_as_text(entry["term_descendant"]);
  } else if (off(facts.parent_or_grandparent_citizen_by_birth)) {
    years = std::to_string(legal.rule("naturalisation_years_other"));
    term = core::json_as_text(entry["term_other"]);
  } else {
    years = std::to_string(legal.rule("naturalisation_years_descendant")) + " or " +
            std::to_string(legal.rule("naturalisation_years_other"));
    term = core::json_as_text(entry["term_descendant"]) + " for the shorter term; not yet known";
  }
  core::Json route = route_of("residence_naturalisation", {{"years", years}, {"term", term}});
  route["language_level"] = "B1";
  return route;
}

// The birth route of a child of a recognised citizen: transcription when c or d is proved, else the
// declaration within its term.
core::Json child_route(const TriageFacts& facts, const Gate& gate) {
  const LegalData& legal = LegalData::get();
  std::map<std::string, std::string> values = {{"years", std::to_string(legal.rule("declaration_years"))}};
  bool c_or_d = on(facts.meets_quarro_parent_grandparent_exclusive_italian) ||
                on(facts.exception_d_parent_resided_in_italy) || gate.state == GateState::not_applicable;
  if (c_or_d) return route_of("birth_transcription", values);
  if (off(facts.child_within_declaration_term)) return route_of("art4_declaration_expired", values);
  return route_of("art4_declaration", values);
}

}  // namespace

std::string triage_disclaimer() { return LegalData::get().disclaimer(); }

std::optional<std::string> legal_stale_warning() { return LegalData::get().stale_warning(); }

std::string_view gate_state_name(GateState state) {
  switch (state) {
    case GateState::not_applicable: return "not_applicable";
    case GateState::open: return "open";
    case GateState::closed: return "closed";
    case GateState::unset: return "unset";
  }
  return "";
}

bool Gate::filed_by_cutoff() const {
  for (const auto& e : holding)
    if (e == "a" || e == "a-bis" || e == "b") return true;
  return false;
}

Gate assess_gate(const TriageFacts& facts) {
  Gate gate;
  bool any_unset_exception = false;
  for (const auto& f : GATE_FACTS) {
    const core::Json& value = facts.*f.member;
    if (*f.exception && on(value)) gate.holding.emplace_back(f.exception);
    if (value.is_null()) {
      gate.unset.emplace_back(f.name);
      if (*f.exception) any_unset_exception = true;
    }
  }
  // The older single fact for a filing by the cut-off still counts as (a) or (b).
  if (on(facts.filed_before_2025_03_27_rome) && !gate.filed_by_cutoff()) gate.holding.emplace_back("a");
  if (off(facts.applicant_born_abroad) || off(facts.applicant_holds_other_citizenship)) {
    gate.state = GateState::not_applicable;
  } else if (!gate.holding.empty()) {
    gate.state = GateState::open;
  } else if (on(facts.applicant_born_abroad) && on(facts.applicant_holds_other_citizenship) && !any_unset_exception) {
    gate.state = GateState::closed;
  } else {
    gate.state = GateState::unset;
  }
  return gate;
}

core::Json Gate::to_json(const TriageFacts& facts) const {
  const LegalData& legal = LegalData::get();
  const core::Json& gate_data = legal.data()["gate"];
  core::Json out = core::Json::object();
  out["state"] = gate_state_name(state);
  std::string summary = core::json_as_text(gate_data["states"][std::string(gate_state_name(state))]);
  out["summary"] = fill(summary, "{exceptions}", core::join(holding, ", "));
  out["holding"] = holding;
  out["unset"] = unset;
  core::Json fact_list = core::Json::array();
  for (const auto& f : GATE_FACTS) {
    const core::Json& meta = gate_data["facts"][f.name];
    fact_list.push_back({{"fact", f.name},
                         {"label", meta["label"]},
                         {"value", facts.*f.member},
                         {"sources", legal.sources(meta["sources"])}});
  }
  out["facts"] = std::move(fact_list);
  out["documents_for_c"] = gate_data["documents_for_c"];
  out["documents_for_d"] = gate_data["documents_for_d"];
  return out;
}

core::Json RedFlag::to_json() const {
  core::Json out = core::Json::object();
  out["code"] = code;
  out["title"] = title;
  out["detail"] = detail;
  out["suggested_pathway"] = suggested_pathway ? core::Json(pathway_name(*suggested_pathway)) : core::Json();
  out["halt_admin"] = halt_admin;
  out["halts_descent"] = halts_descent;
  out["confirmed"] = confirmed;
  out["sources"] = sources;
  return out;
}

std::string TriageResult::pathway_summary() const {
  std::string text(pathway_name(pathway));
  if (descent_closed && gate.state == GateState::closed) return text + " (descent route closed under art. 3-bis)";
  if (gate.state == GateState::unset && source != "override") return text + " (art. 3-bis not yet assessed)";
  return text;
}

core::Json TriageResult::to_json() const {
  const LegalData& legal = LegalData::get();
  core::Json out = core::Json::object();
  out["pathway"] = pathway_name(pathway);
  out["pathway_summary"] = pathway_summary();
  out["source"] = source;
  out["admin_halt"] = admin_halt;
  out["descent_closed"] = descent_closed;
  out["gate"] = gate.to_json(facts);
  out["red_flags"] = core::Json::array();
  for (const auto& flag : red_flags) out["red_flags"].push_back(flag.to_json());
  out["soft_flags"] = core::Json::array();
  for (const auto& flag : soft_flags) out["soft_flags"].push_back(flag.to_json());
  out["open_questions"] = open_questions;
  out["route"] = route;
  out["disclaimer"] = legal.disclaimer();
  out["legal_as_of"] = legal.as_of();
  if (auto stale = legal.stale_warning()) out["stale_warning"] = *stale;
  out["facts"] = facts.to_json();
  return out;
}

std::vector<RedFlag> collect_red_flags(const TriageFacts& facts) {
  const Gate gate = assess_gate(facts);
  std::vector<RedFlag> flags;
  for (const auto& rule : red_flag_rules()) {
    if (rule.applies(facts, gate)) flags.push_back(make_flag(rule));
  }
  return flags;
}

TriageResult triage_pathway(const TriageFacts& facts, const std::optional<std::string>& pathway_override) {
  TriageResult result;
  result.facts = facts;
  result.gate = assess_gate(facts);
  result.red_flags = collect_red_flags(facts);
  result.soft_flags = collect_soft_flags(facts);
  const auto& flags = result.red_flags;
  const Gate& gate = result.gate;

  // Routing reads facts loosely (any non-empty value counts), unlike the flag rules.
  auto truthy = [](const core::Json& v) { return core::is_truthy(v); };
  bool line_broken = false;
  for (const auto& flag : flags) line_broken = line_broken || (flag.halts_descent && flag.code != "ART_3BIS_CLOSED");
  const bool closed = gate.state == GateState::closed;
  result.descent_closed = closed || line_broken;

  if (pathway_override && !pathway_override->empty()) {
    result.pathway = parse_pathway(*pathway_override);
    result.source = "override";
  } else if (truthy(facts.registering_minor_foreign_birth) && truthy(facts.parent_already_recognized_italian)) {
    result.pathway = PathwayId::BIRTH_REG_ABROAD;
    result.source = "birth_reg";
    result.route = child_route(facts, gate);
    if (result.route["id"] == "art4_declaration_expired" && closed) {
      result.pathway = PathwayId::NAT_RESIDENCY;
      result.source = "declaration_term_passed";
    }
  } else if (truthy(facts.marriage_to_italian)) {
    result.pathway = PathwayId::NAT_MARRIAGE;
    result.source = "marriage";
    result.route = route_of("marriage");
  } else if (closed) {
    result.pathway = PathwayId::NAT_RESIDENCY;
    result.source = "art3bis_closed";
    result.route = residence_route(facts);
  } else if (line_broken) {
    result.pathway = PathwayId::NAT_RESIDENCY;
    result.source =
        truthy(facts.italian_parent_gp_residency_plan) ? "chain_broken_nat_2yr_hint" : "chain_broken_fallback";
    result.route = on(facts.riacquisto_window_claim) ? route_of("reacquisition") : residence_route(facts);
  } else if (suggests(flags, PathwayId::JS_JUDICIAL_MINOR)) {
    result.pathway = PathwayId::JS_JUDICIAL_MINOR;
    result.source = "red_flag";
  } else if (suggests(flags, PathwayId::JS_JUDICIAL_1948)) {
    result.pathway = PathwayId::JS_JUDICIAL_1948;
    result.source = "red_flag";
  } else if (suggests(flags, PathwayId::JS_JUDICIAL_QUARRO)) {
    result.pathway = PathwayId::JS_JUDICIAL_QUARRO;
    result.source = "red_flag";
  } else if (truthy(facts.prefer_comune_residency)) {
    result.pathway = PathwayId::JS_ADMIN_COMUNE;
    result.source = "prefer_comune";
  } else {
    result.pathway = PathwayId::JS_ADMIN_CONSULATE;
    result.source = "default_admin";
  }
  if (result.route.empty()) {
    PathwayId p = result.pathway;
    if (is_admin_pathway(p) || is_judicial_pathway(p)) result.route = route_of("descent");
    if (p == PathwayId::NAT_RESIDENCY) result.route = residence_route(facts);
    if (p == PathwayId::NAT_MARRIAGE) result.route = route_of("marriage");
    if (p == PathwayId::BIRTH_REG_ABROAD) result.route = child_route(facts, gate);
  }

  // Open questions: the facts that would decide the route and are still unset.
  const core::Json& labels = LegalData::get().data()["gate"]["facts"];
  if (gate.state == GateState::unset) {
    for (const auto& name : gate.unset) {
      result.open_questions.push_back(question(name, "art. 3-bis: " + core::json_as_text(labels[name]["label"])));
    }
  }
  if (!result.descent_closed) {
    if (facts.ancestor_naturalized_before_next_birth.is_null()) {
      result.open_questions.push_back(question("ancestor_naturalized_before_next_birth",
                                               "was an ancestor of the line naturalised abroad before the next "
                                               "generation's birth?"));
    }
    if (facts.maternal_child_born_before_1948.is_null()) {
      result.open_questions.push_back(question("maternal_child_born_before_1948",
                                               "does the line pass through a mother to a child born before 1948?"));
    }
    if (facts.next_gen_minor_at_naturalization.is_null()) {
      result.open_questions.push_back(question("next_gen_minor_at_naturalization",
                                               "was a child of the line a minor when the parent naturalised?"));
    } else if (on(facts.next_gen_minor_at_naturalization) && facts.child_lived_with_parent_at_loss.is_null()) {
      result.open_questions.push_back(question("child_lived_with_parent_at_loss",
                                               "did the minor child live with the parent who naturalised?"));
    }
  }
  if (result.route.value("id", "") == "residence_naturalisation" &&
      facts.parent_or_grandparent_citizen_by_birth.is_null()) {
    result.open_questions.push_back(question("parent_or_grandparent_citizen_by_birth",
                                             "is or was a parent or grandparent a citizen by birth?"));
  }
  if (result.pathway == PathwayId::BIRTH_REG_ABROAD && result.route.value("id", "") == "art4_declaration" &&
      facts.child_within_declaration_term.is_null()) {
    result.open_questions.push_back(
        question("child_within_declaration_term", "is the child within the declaration's term from birth?"));
  }

  bool halting = false;
  for (const auto& flag : flags) halting = halting || flag.halt_admin;
  bool descent = is_admin_pathway(result.pathway) || is_judicial_pathway(result.pathway);
  result.admin_halt = halting && (is_admin_pathway(result.pathway) || (descent && result.descent_closed));
  return result;
}

}  // namespace vesk::citizenship
