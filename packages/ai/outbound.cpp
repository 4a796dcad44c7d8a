#include "ai/ai.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::ai {

namespace {

// The opening of every recognised token: U+27E6 and "SSN:".
constexpr std::string_view TOKEN_OPENING = "\u27e6SSN:";

bool is_registry_id(const strip::RegistryIndex& index, std::string_view id) {
  return std::any_of(index.begin(), index.end(), [&](const auto& entry) { return entry.second.secret_id == id; });
}

// Return the text with each full number masked; never a token, so the result is plain text.
std::string mask_numbers(std::string_view text) {
  static const core::Regex full_number(strip::FULL_NUMBER_PATTERN);
  return full_number.replace(text, [](const core::Regex::Match& m) {
    std::string_view digits = m.str();
    // A match ends in four ASCII-or-Unicode digits; take its last four characters.
    size_t pos = digits.size();
    for (int n = 0; n < 4 && pos > 0; ++n) {
      --pos;
      while (pos > 0 && (static_cast<unsigned char>(digits[pos]) & 0xC0) == 0x80) --pos;
    }
    return strip::format_masked(digits.substr(pos));
  });
}

}  // namespace

std::string strip_pack_text(std::string_view text, const strip::RegistryIndex& index) {
  std::string stripped = strip::strip_text(text, index);
  if (stripped.find(TOKEN_OPENING) == std::string::npos) return stripped;
  // The strip hands every token back byte for byte, so text shaped like a token ("⟦SSN:269-93-5103:last4=5103⟧"
  // in a name or a note) would carry a full number out inside its id. Tokens the registry issued keep theirs.
  static const core::Regex token(strip::SSN_TOKEN_PATTERN);
  return token.replace(stripped, [&](const core::Regex::Match& m) {
    std::string_view id = m.str(1);
    if (is_registry_id(index, id)) return std::string(m.str());
    return strip::format_ssn_token(mask_numbers(id), m.str(2));
  });
}

std::string_view first_characters(std::string_view text, size_t n) {
  size_t pos = 0;
  for (; n > 0 && pos < text.size(); --n) core::next_code_point(text, pos);
  return text.substr(0, pos);
}

}  // namespace vesk::ai
