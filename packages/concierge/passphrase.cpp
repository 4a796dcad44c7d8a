// Where a bundle passphrase comes from: the option, a line of standard input, the environment, or a
// hidden prompt on the terminal, in that order (the same sources as every other passphrase of the kit).

#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/prompt.hpp"
#include "core/text.hpp"

namespace vesk::concierge {

namespace {

std::string strip_line_ends(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

std::string resolve_bundle_passphrase(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  if (core::get_env("VESK_PASSPHRASE_STDIN") == "1") {
    auto line = core::read_stdin_line();
    if (!line) throw core::ExitRequest(1, "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1");
    return strip_line_ends(*line);
  }
  if (auto env = core::get_env_nonempty("VESK_PASSPHRASE")) return *env;
  if (core::stdin_is_terminal()) {
    if (auto typed = core::prompt_hidden("Bundle passphrase: ")) return strip_line_ends(*typed);
  }
  throw core::ExitRequest(
      1, "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin");
}

}  // namespace vesk::concierge
