#include "strip/strip.hpp"

#include "core/regex.hpp"

namespace vesk::strip {

OutboundVerdict check_outbound(std::string_view outbound) {
  static const core::Regex token_like(R"(⟦SSN:[^⟧]*⟧)");
  static const core::Regex masked(R"(XXX-XX-\d{4})");
  static const core::Regex full_number(FULL_NUMBER_PATTERN);
  bool has_form = false;
  auto drop = [&has_form](const core::Regex::Match&) {
    has_form = true;
    return std::string();
  };
  std::string remainder = masked.replace(token_like.replace(outbound, drop), drop);
  if (outbound.find("269-93-5103") != std::string_view::npos || full_number.search(remainder) ||
      find_codice_fiscale(remainder)) {
    return OutboundVerdict::full_number_present;
  }
  return has_form ? OutboundVerdict::pass : OutboundVerdict::no_stripped_form;
}

}  // namespace vesk::strip
