#include "citizenship/citizenship.hpp"

#include <functional>

namespace vesk::citizenship {

namespace {

struct RedFlagRule {
  std::function<bool(const TriageFacts&)> applies;
  const char* code;
  const char* title;
  const char* detail;
  std::optional<PathwayId> suggested_pathway;
  bool halt_admin;
};

// Checked in this order; each rule whose condition holds adds its flag. Only exact true/false count.
const std::vector<RedFlagRule>& red_flag_rules() {
  static const std::vector<RedFlagRule> rules = {
      {[](const TriageFacts& f) { return is_exactly_true(f.ancestor_naturalized_before_next_birth); },
       "CHAIN_BROKEN_NAT_BEFORE_BIRTH", "Ancestor naturalized before next generation birth",
       "Administrative jure sanguinis chain is typically broken; bloodline claim via that ancestor is usually "
       "closed.",
       std::nullopt, true},
      {[](const TriageFacts& f) { return is_exactly_true(f.next_gen_minor_at_naturalization); }, "MINOR_ISSUE",
       "Minor Issue (parental naturalization while next gen was a minor)",
       "Interior Circular 43347-era practice may deny admin applications; judicial path often used. Soft-flag "
       "SF_MINOR_SEZIONI_UNITE: Sezioni Unite hearing 14 Apr 2026 held; written decision not yet deposited "
       "(K187). Pre-1975 minority age under 21 is a research hint only. Not legal advice.",
       PathwayId::JS_JUDICIAL_MINOR, true},
      {[](const TriageFacts& f) { return is_exactly_true(f.maternal_child_born_before_1948); }, "MATERNAL_1948",
       "Pre-1948 maternal transmission",
       "Consulate admin path usually unavailable; 1948 / equality judicial cases are common. Verify with counsel.",
       PathwayId::JS_JUDICIAL_1948, true},
      {[](const TriageFacts& f) {
         return is_exactly_false(f.meets_quarro_parent_grandparent_exclusive_italian) &&
                !is_exactly_true(f.filed_before_2025_03_27_rome);
       },
       "QUARRO_GENERATIONAL", "Law 74/2025 generational block (alleged)",
       "If admin rules require parent/grandparent exclusive Italian and facts fail that test, admin path may be "
       "closed. Confirm primary statute before deciding — [NEEDS VERIFICATION].",
       PathwayId::JS_JUDICIAL_QUARRO, true},
      {[](const TriageFacts& f) { return is_exactly_true(f.severe_name_mismatch); }, "NAME_MISMATCH",
       "Severe name / date mismatches across records",
       "May need US 'one and the same' (OATS) court order before apostille; consulate standards vary — soft-flag "
       "only, not a rejection verdict.",
       std::nullopt, false},
      {[](const TriageFacts& f) { return is_exactly_true(f.post_1992_bipolar_minor_issue); },
       "BIPOLIDI_MINOR_SOFT", "Post-1992 bipolidi / dual-citizen Minor Issue nuance",
       "Doctrine for dual citizens after 1992 remains contested. Soft-flag only — do not auto-route; counsel must "
       "evaluate. [NEEDS VERIFICATION]",
       PathwayId::JS_JUDICIAL_MINOR, false},
      {[](const TriageFacts& f) { return is_exactly_true(f.pre_2025_clear_intent_claim); }, "SAFE_HARBOR_SOFT",
       "Pre-27 Mar 2025 'clear intent' / safe-harbor claim",
       "Whether correspondence or appointments count as safe harbor is litigation-dependent. Soft-flag only — "
       "never assert eligibility. [NEEDS VERIFICATION]",
       PathwayId::JS_JUDICIAL_QUARRO, false},
  };
  return rules;
}

bool suggests(const std::vector<RedFlag>& flags, PathwayId pathway) {
  for (const auto& flag : flags) {
    if (flag.suggested_pathway == pathway) return true;
  }
  return false;
}

}  // namespace

core::Json RedFlag::to_json() const {
  core::Json out = core::Json::object();
  out["code"] = code;
  out["title"] = title;
  out["detail"] = detail;
  out["suggested_pathway"] = suggested_pathway ? core::Json(pathway_name(*suggested_pathway)) : core::Json();
  out["halt_admin"] = halt_admin;
  return out;
}

core::Json TriageResult::to_json() const {
  core::Json out = core::Json::object();
  out["pathway"] = pathway_name(pathway);
  out["source"] = source;
  out["admin_halt"] = admin_halt;
  out["red_flags"] = core::Json::array();
  for (const auto& flag : red_flags) out["red_flags"].push_back(flag.to_json());
  out["soft_flags"] = core::Json::array();
  for (const auto& flag : soft_flags) out["soft_flags"].push_back(flag.to_json());
  out["disclaimer"] = TRIAGE_DISCLAIMER;
  out["facts"] = facts.to_json();
  return out;
}

std::vector<RedFlag> collect_red_flags(const TriageFacts& facts) {
  std::vector<RedFlag> flags;
  for (const auto& rule : red_flag_rules()) {
    if (rule.applies(facts)) {
      flags.push_back({rule.code, rule.title, rule.detail, rule.suggested_pathway, rule.halt_admin});
    }
  }
  return flags;
}

TriageResult triage_pathway(const TriageFacts& facts, const std::optional<std::string>& pathway_override) {
  TriageResult result;
  result.facts = facts;
  result.red_flags = collect_red_flags(facts);
  result.soft_flags = collect_soft_flags(facts);
  const auto& flags = result.red_flags;

  // Routing reads facts loosely (any non-empty value counts), unlike the flag rules.
  auto truthy = [](const core::Json& v) { return core::is_truthy(v); };
  bool chain_broken = false;
  for (const auto& flag : flags) chain_broken = chain_broken || flag.code == "CHAIN_BROKEN_NAT_BEFORE_BIRTH";

  if (pathway_override && !pathway_override->empty()) {
    result.pathway = parse_pathway(*pathway_override);
    result.source = "override";
  } else if (truthy(facts.registering_minor_foreign_birth) && truthy(facts.parent_already_recognized_italian)) {
    result.pathway = PathwayId::BIRTH_REG_ABROAD;
    result.source = "birth_reg";
  } else if (truthy(facts.marriage_to_italian)) {
    result.pathway = PathwayId::NAT_MARRIAGE;
    result.source = "marriage";
  } else if (chain_broken) {
    result.pathway = PathwayId::NAT_RESIDENCY;
    result.source =
        truthy(facts.italian_parent_gp_residency_plan) ? "chain_broken_nat_2yr_hint" : "chain_broken_fallback";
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

  bool halting = false;
  for (const auto& flag : flags) halting = halting || flag.halt_admin;
  result.admin_halt = halting && is_admin_pathway(result.pathway);
  return result;
}

}  // namespace vesk::citizenship
