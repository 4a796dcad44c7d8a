// A bundle passphrase comes from the same sources as every other passphrase of the kit, with its own
// prompt. An empty one is refused wherever it comes from: a bundle sealed under nothing is not sealed.

#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/prompt.hpp"
#include "core/text.hpp"

namespace vesk::concierge {

namespace {

const char* const EMPTY = "passphrase required";

std::string without_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::string non_empty(std::string passphrase) {
  if (passphrase.empty()) throw core::InvalidValue(EMPTY);
  return passphrase;
}

}  // namespace

std::optional<std::string> find_bundle_passphrase(const std::optional<std::string>& option) {
  if (option) return non_empty(*option);
  if (core::get_env("VESK_PASSPHRASE_STDIN") == "1") {
    auto line = core::read_stdin_line();
    if (!line) throw core::ExitRequest(1, "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1");
    return non_empty(without_line_end(*line));
  }
  if (auto env = core::get_env("VESK_PASSPHRASE")) return non_empty(*env);
  if (core::stdin_is_terminal()) {
    if (auto typed = core::prompt_hidden("Bundle passphrase: ")) return non_empty(without_line_end(*typed));
  }
  return std::nullopt;
}

std::string resolve_bundle_passphrase(const std::optional<std::string>& option) {
  if (auto found = find_bundle_passphrase(option)) return *found;
  throw core::ExitRequest(
      1, "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin");
}

}  // namespace vesk::concierge
