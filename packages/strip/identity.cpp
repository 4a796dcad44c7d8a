#include "strip/strip.hpp"

#include "core/regex.hpp"
#include "strip/identity.hpp"
#include "strip/identity_numbers.hpp"

#include <array>

namespace vesk::strip {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
bool letter(char c) { c = upper(c); return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// A digit place: a digit or one of the letters L M N P Q R S T U V that replace digits in the variant codes.
bool digit_place(char c) {
  c = upper(c);
  return digit(c) || (c >= 'L' && c <= 'V' && c != 'O');
}
bool month_letter(char c) { return std::string_view("ABCDEHLMPRST").find(upper(c)) != std::string_view::npos; }

// The check letter: characters in odd places (counting from one) weigh by this table, those in even
// places by their own value (digits 0-9, letters 0-25); the sum modulo 26 names the letter.
constexpr std::array<int, 26> ODD_LETTER = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                            20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
constexpr std::array<int, 10> ODD_DIGIT = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};

bool check_letter_right(std::string_view code) {
  int sum = 0;
  for (size_t i = 0; i < 15; ++i) {
    char c = upper(code[i]);
    bool odd = i % 2 == 0;
    if (digit(c)) {
      sum += odd ? ODD_DIGIT[c - '0'] : c - '0';
    } else {
      sum += odd ? ODD_LETTER[c - 'A'] : c - 'A';
    }
  }
  return upper(code[15]) == 'A' + sum % 26;
}

bool shaped_like_codice_fiscale(std::string_view w) {
  for (size_t i = 0; i < 6; ++i) {
    if (!letter(w[i])) return false;
  }
  if (!digit_place(w[6]) || !digit_place(w[7]) || !month_letter(w[8]) || !digit_place(w[9]) || !digit_place(w[10]) ||
      !letter(w[11]) || !digit_place(w[12]) || !digit_place(w[13]) || !digit_place(w[14]) || !letter(w[15])) {
    return false;
  }
  bool any_digit = false;
  for (char c : w) any_digit = any_digit || digit(c);
  return any_digit || check_letter_right(w);
}

}  // namespace

std::optional<CodiceFiscaleMatch> find_codice_fiscale(std::string_view text, size_t from) {
  // Walk the runs of ASCII letters and digits; only a run of exactly sixteen can be a code.
  size_t i = from;
  // A start inside a run belongs to that run: step back to its beginning.
  while (i > 0 && i < text.size() && ascii_alnum(text[i - 1]) && ascii_alnum(text[i])) --i;
  while (i < text.size()) {
    if (!ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && ascii_alnum(text[end])) ++end;
    if (end - i == 16 && i >= from && shaped_like_codice_fiscale(text.substr(i, 16))) {
      return CodiceFiscaleMatch{i, 16};
    }
    i = end;
  }
  return std::nullopt;
}

std::string mask_codice_fiscale(std::string_view text) {
  std::string out;
  size_t last = 0;
  while (auto m = find_codice_fiscale(text, last)) {
    out.append(text.substr(last, m->start - last)).append(CF_MASK_PREFIX);
    out.append(text.substr(m->start + m->size - 4, 4));
    last = m->start + m->size;
  }
  if (last == 0) return std::string(text);
  out.append(text.substr(last));
  return out;
}

namespace detail {

std::string last_digits(std::string_view number, size_t n) {
  // Digits of any script, the separators between them left out.
  static const core::Regex digit_re(R"(\d)");
  auto digits = digit_re.find_all(number);
  std::string out;
  for (size_t i = digits.size() >= n ? digits.size() - n : 0; i < digits.size(); ++i) out.append(digits[i].str());
  return out;
}

std::string masked_form(std::string_view original, const IdentityMatch& m, const RegistryIndex& index) {
  if (m.kind == IdentityKind::codice_fiscale || m.kind == IdentityKind::curp) {
    return std::string(CF_MASK_PREFIX) + m.last4;
  }
  // The digits as the text wrote them (a full-width number keeps full-width last digits).
  std::string last4 = last_digits(original, 4);
  auto entry = index.find(last4);
  return entry != index.end() ? format_ssn_token(entry->second.secret_id, last4) : format_masked(last4);
}

std::string mask_identity_numbers(std::string_view text, const RegistryIndex& index) {
  auto matches = find_identity_numbers(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  size_t last = 0;
  for (const auto& m : matches) {
    out.append(text.substr(last, m.start - last));
    out.append(masked_form(text.substr(m.start, m.end - m.start), m, index));
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace detail

std::string mask_identity_numbers(std::string_view text) { return detail::mask_identity_numbers(text, {}); }

}  // namespace vesk::strip
