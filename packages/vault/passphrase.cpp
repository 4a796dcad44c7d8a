#include "vault/vault.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/prompt.hpp"
#include "core/text.hpp"

namespace vesk::vault {

namespace {

std::string strip_line_ends(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> find_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  // From here on a passphrase may be in memory: no core file may carry it away.
  core::protect_secrets_in_memory();
  // Whatever the source, an empty passphrase would seal under nothing at all.
  auto non_empty = [](std::string text) {
    if (text.empty()) throw core::InvalidValue("passphrase required");
    return text;
  };
  if (option) return non_empty(*option);
  if (core::get_env("VESK_PASSPHRASE_STDIN") == "1") {
    auto line = core::read_stdin_line();
    if (!line) throw core::ExitRequest(1, "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1");
    return non_empty(strip_line_ends(*line));
  }
  if (auto env = core::get_env("VESK_PASSPHRASE")) return non_empty(*env);
  if (core::stdin_is_terminal()) {
    if (auto typed = core::prompt_hidden(prompt)) return non_empty(strip_line_ends(*typed));
  }
  return std::nullopt;
}

std::string resolve_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  if (auto found = find_passphrase(option, prompt)) return *found;
  throw core::ExitRequest(
      1, "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin");
}

std::string resolve_secret_value(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  if (core::get_env("VESK_SECRET_VALUE_STDIN") == "1") {
    auto line = core::read_stdin_line();
    if (!line) throw core::ExitRequest(1, "secret value required on stdin when VESK_SECRET_VALUE_STDIN=1");
    return strip_line_ends(*line);
  }
  if (auto env = core::get_env_nonempty("VESK_SECRET_VALUE")) return *env;
  throw core::ExitRequest(
      1, "secret value required: pass --value, set VESK_SECRET_VALUE, or VESK_SECRET_VALUE_STDIN=1 with stdin");
}

}  // namespace vesk::vault
