// The strip: after strip_text no full number is left outside tokens, whatever the text. (The self-test's
// outbound check is no oracle here: it removes forms and so may join the bytes around them into a number.)
#include "fuzz/targets.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "strip/strip.hpp"

namespace vesk::fuzz {

namespace {

const strip::RegistryIndex& fuzz_index() {
  static const strip::RegistryIndex index = strip::build_registry_index(core::parse_json(R"([
    {"secret_id": "0b8e3a52-54c4-4c1e-9d0c-1f4a5b6c7d8e", "kind": "ssn", "last4": "6789"},
    {"secret_id": "7f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f", "kind": "passport", "last4": "5103"}
  ])"));
  return index;
}

// Where the first full number outside every token starts, or npos.
size_t full_number_outside_tokens(std::string_view text) {
  static const core::Regex token(strip::SSN_TOKEN_PATTERN);
  static const core::Regex full_number(strip::FULL_NUMBER_PATTERN);
  std::vector<std::pair<size_t, size_t>> tokens;
  for (const auto& m : token.find_all(text)) tokens.emplace_back(m.start(), m.end());
  for (const auto& m : full_number.find_all(text)) {
    bool inside = false;
    for (const auto& [start, end] : tokens) inside = inside || (m.start() >= start && m.end() <= end);
    if (!inside) return m.start();
  }
  return std::string_view::npos;
}

}  // namespace

int fuzz_strip(const uint8_t* data, size_t size) {
  std::string_view text = as_text(data, size);
  for (auto passport : {strip::PassportForm::keep, strip::PassportForm::redact}) {
    std::string out;
    try {
      out = strip::strip_text(text, fuzz_index(), passport);
    } catch (const core::Error& e) {
      refused(e);
      return 0;  // the engine gave up: nothing is returned, so nothing leaks
    }
    size_t at = full_number_outside_tokens(out);
    expect(at == std::string_view::npos, "a full number survived the strip at byte " + std::to_string(at));
  }
  return 0;
}

}  // namespace vesk::fuzz
