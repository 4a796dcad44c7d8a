// A bundle passphrase comes from the same sources as every other passphrase of the kit, with its own prompt.

#include "concierge/concierge.hpp"

#include "vault/vault.hpp"

namespace vesk::concierge {

std::string resolve_bundle_passphrase(const std::optional<std::string>& option) {
  return vault::resolve_passphrase(option, "Bundle passphrase: ");
}

}  // namespace vesk::concierge
