#include "strip/strip.hpp"

#include "core/regex.hpp"
#include "strip/identity.hpp"
#include "strip/large_buffer.hpp"

namespace vesk::strip {

namespace {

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

namespace {

// Strip a piece of text that holds no token: every identity number (the one rule of identity_numbers.hpp)
// becomes its token or masked form, and (when asked) passport-like words between them are redacted.
void append_stripped_piece(std::string_view piece, const RegistryIndex& index, PassportForm passport, std::string& out) {
  size_t last = 0;
  for (const auto& m : find_identity_numbers(piece)) {
    append_redacting_passports(piece.substr(last, m.start - last), passport, out);
    out.append(detail::masked_form(piece.substr(m.start, m.end - m.start), m, index));
    last = m.end;
  }
  append_redacting_passports(piece.substr(last), passport, out);
}

// True for the form the kit gives secret ids: a version-4 style UUID, lower-case hex in 8-4-4-4-12.
bool is_secret_id_form(std::string_view id) {
  static const core::Regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return uuid.full_match(id);
}

}  // namespace

std::string strip_text(std::string_view text, const RegistryIndex& index, PassportForm passport) {
  // Existing tokens are found first and copied through in place, never swapped for markers, so no byte of
  // the input (control characters included) can be mistaken for one, and nothing inside a token is
  // matched again; the text between tokens is stripped piece by piece.
  static const core::Regex token(SSN_TOKEN_PATTERN);
  std::string out;
  out.reserve(text.size() + 64);
  advise_huge_pages(out.data(), out.capacity());
  size_t last = 0;
  while (auto m = token.search(text, last)) {
    append_stripped_piece(text.substr(last, m->start() - last), index, passport, out);
    // Group 1 is the token's secret id. Text shaped like a token must not carry an identity number out
    // inside its id, so an id that is not in the kit's UUID form is stripped like any other text; a real id
    // passes as it is, even when its hex holds nine digits in a row.
    std::string_view id = m->str(1);
    std::string stripped_id;
    if (is_secret_id_form(id)) {
      stripped_id = std::string(id);
    } else {
      append_stripped_piece(id, RegistryIndex{}, PassportForm::keep, stripped_id);
    }
    if (stripped_id != id) {
      out.append(text.substr(m->start(), m->start(1) - m->start()));
      out.append(stripped_id);
      out.append(text.substr(m->end(1), m->end() - m->end(1)));
    } else {
      out.append(m->str());
    }
    last = m->end();
  }
  append_stripped_piece(text.substr(last), index, passport, out);
  return out;
}

std::string strip_for_llm(std::string_view text, const vault::Project& project,
                          const std::optional<std::string>& /*passphrase*/, PassportForm strip_passport) {
  return strip_text(text, load_registry_index(project), strip_passport);
}

}  // namespace vesk::strip
