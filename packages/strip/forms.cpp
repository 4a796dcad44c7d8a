#include "strip/strip.hpp"

namespace vesk::strip {

std::string format_ssn_token(std::string_view secret_id, std::string_view last4) {
  std::string token = "⟦SSN:";
  token.append(secret_id).append(":last4=").append(last4).append("⟧");
  return token;
}

std::string format_masked(std::string_view last4) {
  std::string masked = MASK_PREFIX;
  masked.append(last4);
  return masked;
}

}  // namespace vesk::strip
