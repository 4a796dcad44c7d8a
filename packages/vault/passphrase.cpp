#include "vault/vault.hpp"

#include "vault/passphrase_change.hpp"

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

namespace {

// A line of standard input; on a terminal it is read without echo, as someone may be typing it there.
std::optional<std::string> read_input_line(const std::string& prompt) {
  if (core::stdin_is_terminal()) return core::prompt_hidden(prompt);
  return core::read_stdin_line();
}

// Whether a passphrase typed at a prompt is asked a second time: it is when it is about to seal something new,
// since a slip of a finger would then lock away whatever it seals.
enum class Confirm { once, twice };

std::optional<std::string> find_passphrase_as(const std::optional<std::string>& option, const std::string& prompt,
                                              Confirm confirm) {
  // From here on a passphrase may be in memory: no core file may carry it away.
  core::protect_secrets_in_memory();
  // Whatever the source, an empty passphrase would seal under nothing at all.
  auto non_empty = [](std::string text) {
    if (text.empty()) throw core::InvalidValue("passphrase required");
    return text;
  };
  if (option) return non_empty(*option);
  if (core::get_env("VESK_PASSPHRASE_STDIN") == "1") {
    auto line = confirm == Confirm::twice && core::stdin_is_terminal()
                    ? core::prompt_hidden_confirmed(prompt, "Again, to confirm: ",
                                                    "the passphrases do not match; nothing was written")
                    : read_input_line(prompt);
    if (!line) throw core::ExitRequest(1, "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1");
    return non_empty(strip_line_ends(*line));
  }
  if (auto env = core::get_env("VESK_PASSPHRASE")) return non_empty(*env);
  if (core::stdin_is_terminal()) {
    std::optional<std::string> typed =
        confirm == Confirm::twice
            ? core::prompt_hidden_confirmed(prompt, "Again, to confirm: ",
                                            "the passphrases do not match; nothing was written")
            : core::prompt_hidden(prompt);
    if (typed) return non_empty(strip_line_ends(*typed));
  }
  return std::nullopt;
}

const char* const NO_PASSPHRASE =
    "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin";

const char* const SECRET_VALUE_PROMPT = "Secret value: ";

}  // namespace

std::optional<std::string> find_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  return find_passphrase_as(option, prompt, Confirm::once);
}

std::optional<std::string> find_new_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  return find_passphrase_as(option, prompt, Confirm::twice);
}

std::string resolve_new_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  if (auto found = find_new_passphrase(option, prompt)) return *found;
  throw core::ExitRequest(1, NO_PASSPHRASE);
}

std::string resolve_passphrase(const std::optional<std::string>& option, const std::string& prompt) {
  if (auto found = find_passphrase(option, prompt)) return *found;
  throw core::ExitRequest(1, NO_PASSPHRASE);
}

std::string resolve_secret_value(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  if (core::get_env("VESK_SECRET_VALUE_STDIN") == "1") {
    auto line = read_input_line(SECRET_VALUE_PROMPT);
    if (!line) throw core::ExitRequest(1, "secret value required on stdin when VESK_SECRET_VALUE_STDIN=1");
    return strip_line_ends(*line);
  }
  if (auto env = core::get_env_nonempty("VESK_SECRET_VALUE")) return *env;
  // On a terminal the value is typed where nobody sees it, and twice: a wrong digit would be sealed for good.
  if (core::stdin_is_terminal()) {
    auto typed = core::prompt_hidden_confirmed(SECRET_VALUE_PROMPT, "Again, to confirm: ",
                                               "the values do not match; nothing was written");
    if (typed && !typed->empty()) return strip_line_ends(*typed);
  }
  throw core::ExitRequest(
      1, "secret value required: pass --value, set VESK_SECRET_VALUE, or VESK_SECRET_VALUE_STDIN=1 with stdin");
}

}  // namespace vesk::vault
