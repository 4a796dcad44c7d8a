#include "strip/strip.hpp"

#include "core/regex.hpp"
#include "strip/large_buffer.hpp"

namespace vesk::strip {

namespace {

// Return the last n characters of valid UTF-8 text.
std::string_view last_characters(std::string_view text, size_t n) {
  size_t pos = text.size();
  for (; n > 0 && pos > 0; --n) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return text.substr(pos);
}

// Copy a piece of text lying between tokens and numbers, redacting passport-like words when asked. Each
// piece is matched on its own, so a passport word glued to a number is redacted as well.
void append_redacting_passports(std::string_view piece, PassportForm passport, std::string& out) {
  if (passport == PassportForm::keep) {
    out.append(piece);
    return;
  }
  static const core::Regex passport_word(PASSPORT_PATTERN);
  size_t last = 0;
  while (auto m = passport_word.search(piece, last)) {
    out.append(piece.substr(last, m->start() - last)).append(PASSPORT_REDACTED);
    last = m->end();
  }
  out.append(piece.substr(last));
}

}  // namespace

std::string strip_text(std::string_view text, const RegistryIndex& index, PassportForm passport) {
  // Tokens and full numbers are found in one scan: the token alternative comes first, so a token is taken
  // whole and nothing inside it is matched again, while a number right after it still is. Existing tokens
  // are copied through in place, never swapped for markers, so no byte of the input (control characters
  // included) can be mistaken for one. Every match begins at an ASCII digit or at a non-ASCII character
  // (a Unicode digit, or the token's opening bracket); the leading lookahead says so, which changes
  // nothing that matches but lets the engine skip plain ASCII text quickly.
  static const core::Regex token_or_number(std::string("(?=[0-9]|[^\\x00-\\x7f])(?:(") + SSN_TOKEN_PATTERN +
                                           ")|" + FULL_NUMBER_PATTERN + ")");
  std::string out;
  out.reserve(text.size() + 64);
  advise_huge_pages(out.data(), out.capacity());
  size_t last = 0;
  while (auto m = token_or_number.search(text, last)) {
    append_redacting_passports(text.substr(last, m->start() - last), passport, out);
    if (m->matched(1)) {
      // Group 2 is the token's secret id. Text shaped like a token must not carry a full number out
      // inside its id, so such an id is stripped like any other text; real ids (UUIDs) never hold one.
      static const core::Regex full_number(FULL_NUMBER_PATTERN);
      std::string_view id = m->str(2);
      if (full_number.search(id)) {
        out.append(text.substr(m->start(), m->start(2) - m->start()));
        out.append(strip_text(id, RegistryIndex{}, PassportForm::keep));
        out.append(text.substr(m->end(2), m->end() - m->end(2)));
      } else {
        out.append(m->str());
      }
    } else {
      // Both number alternatives end in four digits, so the last four characters are the last four digits.
      std::string_view last4 = last_characters(m->str(), 4);
      auto entry = index.find(last4);
      out.append(entry != index.end() ? format_ssn_token(entry->second.secret_id, last4) : format_masked(last4));
    }
    last = m->end();
  }
  append_redacting_passports(text.substr(last), passport, out);
  return out;
}

std::string strip_for_llm(std::string_view text, const std::string& project_id,
                          const std::optional<std::string>& /*passphrase*/,
                          const std::optional<std::string>& vault_root, PassportForm strip_passport) {
  return strip_text(text, load_registry_index(project_id, vault_root), strip_passport);
}

}  // namespace vesk::strip
