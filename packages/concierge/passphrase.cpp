// A bundle passphrase comes from the same sources, under the same rule, as every other passphrase of the kit;
// only the prompt is its own.

#include "concierge/concierge.hpp"

#include "vault/vault.hpp"

namespace vesk::concierge {

namespace {

const char* const PROMPT = "Bundle passphrase: ";

}  // namespace

std::optional<std::string> find_bundle_passphrase(const std::optional<std::string>& option) {
  return vault::find_passphrase(option, PROMPT);
}

std::string resolve_bundle_passphrase(const std::optional<std::string>& option) {
  return vault::resolve_passphrase(option, PROMPT);
}

}  // namespace vesk::concierge
