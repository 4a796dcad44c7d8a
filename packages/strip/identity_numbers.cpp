#include "strip/identity_numbers.hpp"
#include "strip/digits.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace vesk::strip {

namespace {

// ---- Normalisation ----

// Superscript and subscript digits, which compatibility mapping reads as digits.
char small_digit(char32_t c) {
  if (c == 0xB9) return '1';
  if (c == 0xB2) return '2';
  if (c == 0xB3) return '3';
  if (c == 0x2070) return '0';
  if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('4' + (c - 0x2074));
  if (c >= 0x2080 && c <= 0x2089) return static_cast<char>('0' + (c - 0x2080));
  return 0;
}

bool is_dash(char32_t c) {
  return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0x2043 || c == 0x02D7 ||
         c == 0x207B || c == 0x208B || c == 0x2E3A || c == 0x2E3B || c == 0x1806 || c == 0xFE31 || c == 0xFE32 ||
         c == 0x2796 || c == 0x2E17 || c == 0x301C || c == 0x30A0;
}

// Characters that show nothing: format characters, zero-width spaces and joiners, direction marks and
// invisible operators, variation selectors and tags.
bool is_invisible(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_middle_dot(char32_t c) { return c == 0xB7 || c == 0x2219 || c == 0x22C5 || c == 0x30FB || c == 0xFF65 || c == 0x2022; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool ascii_alnum(char c) { return ascii_digit(c) || ascii_letter(c); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The length of a GEDCOM continuation that starts at a line break ("\n2 CONC " …), or 0; `cont` tells which.
size_t continuation_at(std::string_view s, size_t i, bool& cont) {
  size_t j = i;
  if (s[j] == '\r') ++j;
  if (j < s.size() && s[j] == '\n') ++j;
  if (j == i) return 0;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  size_t digits = j;
  while (j < s.size() && ascii_digit(s[j])) ++j;
  if (j == digits || j - digits > 2 || j >= s.size() || s[j] != ' ') return 0;
  while (j < s.size() && s[j] == ' ') ++j;
  std::string_view tag = s.substr(j, 4);
  if (tag != "CONC" && tag != "CONT") return 0;
  cont = tag == "CONT";
  j += 4;
  if (j < s.size() && s[j] == ' ') ++j;
  else if (j < s.size() && s[j] != '\r' && s[j] != '\n') return 0;
  return j - i;
}

// ---- Check digits ----

int digit_at(std::string_view d, size_t i) { return d[i] - '0'; }

bool luhn(std::string_view d) {
  int sum = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    int v = digit_at(d, d.size() - 1 - i);
    if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return sum % 10 == 0;
}

bool all_same(std::string_view d) { return std::all_of(d.begin(), d.end(), [&](char c) { return c == d[0]; }); }

bool cpf_valid(std::string_view d) {
  if (d.size() != 11 || all_same(d)) return false;
  for (size_t check = 9; check <= 10; ++check) {
    int sum = 0;
    for (size_t i = 0; i < check; ++i) sum += digit_at(d, i) * static_cast<int>(check + 1 - i);
    int r = sum * 10 % 11 % 10;
    if (r != digit_at(d, check)) return false;
  }
  return true;
}

bool cnpj_valid(std::string_view d) {
  if (d.size() != 14 || all_same(d)) return false;
  static constexpr std::array<int, 13> W = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  for (size_t check = 12; check <= 13; ++check) {
    int sum = 0;
    for (size_t i = 0; i < check; ++i) sum += digit_at(d, i) * W[i + 13 - check];
    int r = sum % 11;
    if ((r < 2 ? 0 : 11 - r) != digit_at(d, check)) return false;
  }
  return true;
}

bool pesel_valid(std::string_view d) {
  if (d.size() != 11 || all_same(d)) return false;
  static constexpr std::array<int, 10> W = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  int sum = 0;
  for (size_t i = 0; i < 10; ++i) sum += digit_at(d, i) * W[i];
  if ((10 - sum % 10) % 10 != digit_at(d, 10)) return false;
  // The month carries the century (+20, +40, +60, +80); the day must exist in some month.
  int month = digit_at(d, 2) * 10 + digit_at(d, 3);
  int day = digit_at(d, 4) * 10 + digit_at(d, 5);
  return month % 20 >= 1 && month % 20 <= 12 && day >= 1 && day <= 31;
}

constexpr std::string_view DNI_LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE";

bool dni_valid(std::string_view digits, char letter) {
  long n = std::stol(std::string(digits));
  return DNI_LETTERS[static_cast<size_t>(n % 23)] == upper(letter);
}

// ---- Codice fiscale ----

bool digit_place(char c) {
  c = upper(c);
  return ascii_digit(c) || (c >= 'L' && c <= 'V' && c != 'O');
}
bool month_letter(char c) { return std::string_view("ABCDEHLMPRST").find(upper(c)) != std::string_view::npos; }

constexpr std::array<int, 26> ODD_LETTER = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                            20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
constexpr std::array<int, 10> ODD_DIGIT = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};

bool cf_check_letter_right(const std::array<char, 16>& code) {
  int sum = 0;
  for (size_t i = 0; i < 15; ++i) {
    char c = upper(code[i]);
    bool odd = i % 2 == 0;
    sum += ascii_digit(c) ? (odd ? ODD_DIGIT[c - '0'] : c - '0') : (odd ? ODD_LETTER[c - 'A'] : c - 'A');
  }
  return upper(code[15]) == 'A' + sum % 26;
}

bool cf_shaped(const std::array<char, 16>& w) {
  for (size_t i = 0; i < 6; ++i) {
    if (!ascii_letter(w[i])) return false;
  }
  return digit_place(w[6]) && digit_place(w[7]) && month_letter(w[8]) && digit_place(w[9]) && digit_place(w[10]) &&
         ascii_letter(w[11]) && digit_place(w[12]) && digit_place(w[13]) && digit_place(w[14]) && ascii_letter(w[15]);
}

// A match on the normalised text, before it is mapped back.
struct Found {
  size_t start, end;
  IdentityKind kind;
  std::string last4;
};

// Codici fiscali, found over groups of letters and digits that short runs of blanks, hyphens or dots may
// split. Sixteen characters standing alone pass on their shape (with a digit, or a right check letter);
// sixteen taken out of a longer run or from across separators pass only with a right check letter and a
// digit, so that ordinary words glued together are left alone.
void find_codici_fiscali(std::string_view n, std::vector<Found>& out) {
  struct Char {
    size_t pos;
    char c;
    bool gap_before;  // a separator stands between this character and the one before
  };
  std::vector<Char> group;
  auto scan_group = [&]() {
    if (group.size() < 16) return;
    for (size_t s = 0; s + 16 <= group.size(); ++s) {
      std::array<char, 16> w{};
      bool gaps = false;
      int digits = 0;
      for (size_t k = 0; k < 16; ++k) {
        w[k] = group[s + k].c;
        if (k > 0 && group[s + k].gap_before) gaps = true;
        digits += ascii_digit(w[k]) ? 1 : 0;
      }
      if (!cf_shaped(w)) continue;
      const bool alone = !gaps && (s == 0 || group[s].gap_before) && (s + 16 == group.size() || group[s + 16].gap_before);
      const bool check = cf_check_letter_right(w);
      if (!(alone ? (digits > 0 || check) : (check && digits > 0))) continue;
      out.push_back({group[s].pos, group[s + 15].pos + 1, IdentityKind::codice_fiscale, std::string(w.data() + 12, 4)});
      s += 15;
    }
  };
  size_t i = 0;
  bool gap = false;
  while (i < n.size()) {
    char c = n[i];
    if (ascii_alnum(c)) {
      group.push_back({i, c, gap});
      gap = false;
      ++i;
      continue;
    }
    size_t j = i;
    // A code may be spaced, hyphenated or run over a line break (a note's continuation line).
    while (j < n.size() && (n[j] == ' ' || n[j] == '-' || n[j] == '.' || n[j] == '\n' || n[j] == '\r') && j - i < 3) ++j;
    if (j > i && j < n.size() && ascii_alnum(n[j]) && !group.empty()) {
      gap = true;
      i = j;
      continue;
    }
    scan_group();
    group.clear();
    gap = false;
    i = j > i ? j : i + 1;
  }
  scan_group();
}

std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s) {
    if (ascii_digit(c)) d.push_back(c);
  }
  return d;
}

std::string last_n(std::string_view s, size_t k) { return std::string(s.substr(s.size() >= k ? s.size() - k : 0)); }

// The patterns run on the normalised text, where every digit is ASCII and every dash is '-'.
void find_numbers(std::string_view n, std::vector<Found>& out) {
  using Case = core::Regex::Case;
  // A label, then up to 24 characters that are no digit, then a number of seven or more digits in any
  // grouping, with the control letter some kinds end in.
  static const core::Regex labelled(
      R"((?<![A-Za-z])(?:SSN|SS\s?#|soc(?:ial)?\.?\s*sec(?:urity)?|SIN|social\s+insurance|CPF|CNPJ|CURP|DNI|NIE|NIF|)"
      R"(PESEL|IDNO|ID\s*no|tax\s*(?:id|code|number)|codice\s+fiscale|national\s+id(?:entity)?|identity\s+(?:number|no|card)))"
      R"((?![a-z])[^\d\n]{0,24}?(\d(?:[-\s.,/_]{0,3}+\d){6,}(?:[-\s]?[A-Za-z](?![A-Za-z]))?)(?!\d))",
      Case::insensitive);
  // SSN: 3-2-4 with any separator run, "(123) 45-6789", or nine digits each set apart by one separator.
  static const core::Regex ssn(
      R"((?<!\d)(?:\(\d{3}\)\s*+\d{2}[-\s.,/_]*+\d{4}|\d{3}[-\s.,/_]*+\d{2}[-\s.,/_]*+\d{4}|\d(?:[- .,/_]\d){8})(?!\d))");
  static const core::Regex sin(R"((?<!\d)\d{3}([-\s.])\d{3}\1\d{3}(?!\d))");
  static const core::Regex cnpj(R"((?<!\d)\d{2}\.?\d{3}\.?\d{3}/?\d{4}-?\d{2}(?!\d))");
  static const core::Regex cpf(R"((?<!\d)\d{3}\.?\d{3}\.?\d{3}-?\d{2}(?!\d))");
  static const core::Regex curp(R"((?<![A-Za-z0-9])[A-Z][AEIOUX][A-Z]{2}\d{6}[HMX][A-Z]{2}[B-DF-HJ-NP-TV-Z]{3}[A-Z0-9]\d(?![A-Za-z0-9]))",
                                Case::insensitive);
  static const core::Regex dni(R"((?<![A-Za-z0-9])(\d{8})[-\s]?([A-Za-z])(?![A-Za-z0-9]))");
  static const core::Regex nie(R"((?<![A-Za-z0-9])([XYZxyz])[-\s]?(\d{7})[-\s]?([A-Za-z])(?![A-Za-z0-9]))");

  for (const auto& m : labelled.find_all(n)) {
    out.push_back({m.start(1), m.end(1), IdentityKind::labelled, last_n(digits_of(m.str(1)), 4)});
  }
  for (const auto& m : ssn.find_all(n)) {
    std::string_view s = m.str();
    // Nine digits in a row right after letters are a record id when those letters follow an '@' (an xref).
    if (s.size() == 9 && m.start() > 0 && ascii_letter(n[m.start() - 1])) {
      size_t b = m.start();
      while (b > 0 && (ascii_alnum(n[b - 1]) || n[b - 1] == '_')) --b;
      if (b > 0 && n[b - 1] == '@') continue;
    }
    if (s.size() == 9 && m.start() > 0 && n[m.start() - 1] == '@' && m.end() < n.size() && n[m.end()] == '@') continue;
    out.push_back({m.start(), m.end(), IdentityKind::ssn, last_n(digits_of(s), 4)});
  }
  for (const auto& m : sin.find_all(n)) {
    if (luhn(digits_of(m.str()))) out.push_back({m.start(), m.end(), IdentityKind::sin, last_n(digits_of(m.str()), 4)});
  }
  for (const auto& m : cnpj.find_all(n)) {
    std::string d = digits_of(m.str());
    if (cnpj_valid(d)) out.push_back({m.start(), m.end(), IdentityKind::cnpj, last_n(d, 4)});
  }
  for (const auto& m : cpf.find_all(n)) {
    std::string d = digits_of(m.str());
    if (cpf_valid(d)) {
      out.push_back({m.start(), m.end(), IdentityKind::cpf, last_n(d, 4)});
    } else if (d.size() == 11 && m.str().size() == 11 && pesel_valid(d)) {
      out.push_back({m.start(), m.end(), IdentityKind::pesel, last_n(d, 4)});
    }
  }
  for (const auto& m : curp.find_all(n)) {
    out.push_back({m.start(), m.end(), IdentityKind::curp, last_n(m.str(), 4)});
  }
  for (const auto& m : dni.find_all(n)) {
    if (dni_valid(m.str(1), m.str(2)[0])) out.push_back({m.start(), m.end(), IdentityKind::dni, last_n(m.str(1), 4)});
  }
  for (const auto& m : nie.find_all(n)) {
    std::string digits = std::string(1, static_cast<char>('0' + (upper(m.str(1)[0]) - 'X'))) + std::string(m.str(2));
    if (dni_valid(digits, m.str(3)[0])) out.push_back({m.start(), m.end(), IdentityKind::nie, last_n(m.str(2), 4)});
  }
}

// True when nothing in the text can be an identity number: plain ASCII without escapes or line breaks,
// fewer than four digits and no run of sixteen letters and digits.
bool plainly_free(std::string_view text) {
  int digits = 0;
  int run = 0;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || c == '%' || c == '\n' || c == '\r') return false;
    if (ascii_digit(c)) ++digits;
    run = ascii_alnum(c) ? run + 1 : 0;
    if (run >= 16) return false;
  }
  return digits < 4;
}

// The zero of every run of ten Unicode decimal digits, so that a number written in any script is read.
constexpr std::array<char32_t, 66> DIGIT_ZEROS = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

}  // namespace

char decimal_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  if (c < 0x660) return 0;
  auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), c);
  if (it == DIGIT_ZEROS.begin()) return 0;
  char32_t offset = c - *(it - 1);
  return offset < 10 ? static_cast<char>('0' + offset) : 0;
}


NormalizedText normalize_for_matching(std::string_view text) {
  NormalizedText out;
  out.text.reserve(text.size());
  out.from.reserve(text.size());
  out.to.reserve(text.size());
  auto put = [&](char c, size_t b, size_t e) {
    out.text.push_back(c);
    out.from.push_back(b);
    out.to.push_back(e);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t b = pos;
    const char ch = text[pos];
    if (ch == '\r' || ch == '\n') {
      bool cont = false;
      if (size_t len = continuation_at(text, pos, cont)) {
        pos += len;
        if (cont) put(' ', b, pos);
        continue;
      }
    }
    if (ch == '%' && pos + 2 < text.size()) {
      int hi = hex_value(text[pos + 1]);
      int lo = hex_value(text[pos + 2]);
      if (hi >= 0 && lo >= 0 && hi * 16 + lo >= 0x20 && hi * 16 + lo < 0x7f) {
        pos += 3;
        put(static_cast<char>(hi * 16 + lo), b, pos);
        continue;
      }
    }
    if (static_cast<unsigned char>(ch) < 0x80) {
      ++pos;
      // Line breaks stay: a number may run over one, but digits one per line are a list, not a number.
      put(ch == '\t' || ch == '\v' || ch == '\f' ? ' ' : ch, b, pos);
      continue;
    }
    char32_t c = core::next_code_point(text, pos);
    if (is_invisible(c)) continue;
    if (char d = decimal_digit(c)) {
      put(d, b, pos);
    } else if (char s = small_digit(c)) {
      put(s, b, pos);
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      put(static_cast<char>(c - 0xFEE0), b, pos);
    } else if (c >= 0x1D400 && c <= 0x1D6A3) {
      // Mathematical letters: runs of 52 (A-Z, a-z) in each style.
      int k = static_cast<int>((c - 0x1D400) % 52);
      put(static_cast<char>(k < 26 ? 'A' + k : 'a' + (k - 26)), b, pos);
    } else if (is_dash(c)) {
      put('-', b, pos);
    } else if (is_middle_dot(c)) {
      put('.', b, pos);
    } else if (core::is_unicode_space(c)) {
      put(' ', b, pos);
    } else {
      for (size_t k = b; k < pos; ++k) put(text[k], b, pos);
    }
  }
  return out;
}

std::vector<IdentityMatch> find_identity_numbers(std::string_view text) {
  std::vector<IdentityMatch> result;
  if (plainly_free(text)) return result;
  NormalizedText n = normalize_for_matching(text);
  std::vector<Found> found;
  // Every kind of number but the codice fiscale holds at least seven digits.
  if (std::count_if(n.text.begin(), n.text.end(), ascii_digit) >= 7) find_numbers(n.text, found);
  find_codici_fiscali(n.text, found);
  // Earlier first; of two starting together the longer; a match inside or across an earlier one is dropped.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  size_t covered = 0;
  for (auto& f : found) {
    if (f.end <= f.start || f.start < covered) continue;
    covered = f.end;
    result.push_back({n.from[f.start], n.to[f.end - 1], f.kind, std::move(f.last4)});
  }
  return result;
}

std::string_view identity_kind_name(IdentityKind kind) {
  switch (kind) {
    case IdentityKind::ssn: return "ssn";
    case IdentityKind::codice_fiscale: return "codice_fiscale";
    case IdentityKind::cpf: return "cpf";
    case IdentityKind::cnpj: return "cnpj";
    case IdentityKind::curp: return "curp";
    case IdentityKind::dni: return "dni";
    case IdentityKind::nie: return "nie";
    case IdentityKind::sin: return "sin";
    case IdentityKind::pesel: return "pesel";
    case IdentityKind::labelled: return "labelled";
  }
  return "unknown";
}

}  // namespace vesk::strip
