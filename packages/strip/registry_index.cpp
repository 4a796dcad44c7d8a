#include "strip/strip.hpp"

#include "core/regex.hpp"
#include "vault/vault.hpp"

namespace vesk::strip {

namespace {

bool is_ssn_kind(std::string_view kind) {
  if (kind.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if ((kind[i] | 0x20) != "ssn"[i]) return false;
  }
  return true;
}

std::string text_member(const core::Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RegistryIndex build_registry_index(const core::Json& secrets) {
  static const core::Regex four_digits(R"(\d{4})");
  static const core::Regex token(SSN_TOKEN_PATTERN);
  RegistryIndex index;
  if (!secrets.is_array()) return index;
  for (const auto& entry : secrets) {
    if (!entry.is_object()) continue;
    std::string last4 = text_member(entry, "last4");
    if (!four_digits.full_match(last4)) continue;
    IndexedSecret secret{text_member(entry, "secret_id"), text_member(entry, "kind")};
    // An id that cannot stand in a recognised token (empty, or holding ':' or '⟧') would yield text that
    // neither a later strip nor reinflation recognises, so such an entry cannot name a number.
    if (!token.full_match(format_ssn_token(secret.secret_id, last4))) continue;
    auto [it, inserted] = index.try_emplace(last4, secret);
    if (!inserted && is_ssn_kind(secret.kind) && !is_ssn_kind(it->second.kind)) it->second = std::move(secret);
  }
  return index;
}

RegistryIndex load_registry_index(const vault::Project& project) {
  return build_registry_index(vault::get_registry(project));
}

}  // namespace vesk::strip
