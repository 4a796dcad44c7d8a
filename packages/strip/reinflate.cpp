#include "strip/strip.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/regex.hpp"
#include "vault/vault.hpp"

namespace vesk::strip {

namespace {

// Full values held while a text is reinflated; wiped however the call ends.
struct RevealedValues {
  std::map<std::string, std::string, std::less<>> by_id;
  ~RevealedValues() {
    for (auto& [id, value] : by_id) core::wipe(value);
  }
};

}  // namespace

std::string reinflate_secrets(std::string_view text, const vault::Project& project,
                              const std::optional<std::string>& passphrase) {
  if (!passphrase || passphrase->empty()) throw core::InvalidValue("passphrase required for reinflate_secrets");
  static const core::Regex token(SSN_TOKEN_PATTERN);
  RevealedValues revealed;
  std::string out;
  try {
    size_t pos = 0;
    while (auto m = token.search(text, pos)) {
      out.append(text.substr(pos, m->start() - pos));
      std::string_view id = m->str(1);
      auto value = revealed.by_id.find(id);
      if (value == revealed.by_id.end()) {
        // One reveal, hence one audit entry, per distinct id.
        std::string full = vault::reveal_secret(project, std::string(id), *passphrase, "strip.reinflate");
        value = revealed.by_id.emplace(std::string(id), std::move(full)).first;
      }
      out.append(value->second);
      pos = m->end();
    }
    out.append(text.substr(pos));
  } catch (...) {
    core::wipe(out);
    throw;
  }
  return out;
}

}  // namespace vesk::strip
