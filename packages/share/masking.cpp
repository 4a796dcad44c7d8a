#include "share/detail.hpp"
#include "share/share.hpp"

#include "strip/strip.hpp"

#include <array>

namespace vesk::share {

namespace {

const core::Regex& ssn_regex() {
  static const core::Regex re(SSN_FULL_RE, core::Regex::Case::sensitive);
  return re;
}

const core::Regex& path_regex() {
  static const core::Regex re(PATH_RE, core::Regex::Case::insensitive);
  return re;
}

std::string masked_match(const core::Regex::Match& m) {
  // Every match holds exactly nine digits; the separators between them are the only other characters.
  static const core::Regex digit(R"(\d)");
  auto digits = digit.find_all(m.str());
  std::string out = "XXX-XX-";
  for (size_t i = digits.size() >= 4 ? digits.size() - 4 : 0; i < digits.size(); ++i) out.append(digits[i].str());
  return out;
}

}  // namespace

std::string mask_ssn(std::string_view text) { return ssn_regex().replace(text, masked_match); }

namespace detail {

namespace {

enum : unsigned char { DIGIT = 1, SLASH = 2, COLON = 4, DOT = 8, HIGH = 16, LETTER_D = 32 };

constexpr std::array<unsigned char, 256> TRAIT = [] {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = DIGIT;
  t['/'] = SLASH;
  t[':'] = COLON;
  t['.'] = DOT;
  t['d'] = t['D'] = LETTER_D;
  for (int c = 0x80; c < 256; ++c) t[c] = HIGH;
  return t;
}();

}  // namespace

LineTraits line_traits(std::string_view line) {
  // One table look-up a byte; the rarer "dna" test runs only when a d was seen.
  unsigned char seen = 0;
  int digits = 0;
  int run = 0;  // ASCII letters and digits in a row
  bool word16 = false;
  for (char ch : line) {
    unsigned char f = TRAIT[static_cast<unsigned char>(ch)];
    seen |= f;
    digits += f & DIGIT;
    bool alnum = (f & DIGIT) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z');
    if (alnum) {
      ++run;
    } else {
      word16 = word16 || run == 16;
      run = 0;
    }
  }
  word16 = word16 || run == 16;
  LineTraits t;
  // Case folding and Unicode digits or spaces can match beyond ASCII: no shortcut applies.
  t.ascii = !(seen & HIGH);
  t.slash = seen & SLASH;
  t.colon = seen & COLON;
  t.dot = seen & DOT;
  t.digits = digits;
  t.word16 = word16;
  if (seen & LETTER_D) {
    for (size_t i = 0; i + 2 < line.size(); ++i) {
      if ((line[i] | 0x20) == 'd' && (line[i + 1] | 0x20) == 'n' && (line[i + 2] | 0x20) == 'a') {
        t.dna = true;
        break;
      }
    }
  }
  return t;
}

std::string mask_identity(std::string_view text) { return strip::mask_identity_numbers(text); }

void append_masked(std::string_view line, std::string& out) {
  if (!may_hold_identity(line_traits(line))) {
    out.append(line);
    return;
  }
  out.append(mask_identity(line));
}

bool has_path(std::string_view line, const LineTraits& t) {
  // Every alternative but the DNA archive needs a slash or a backslash; that one needs "dna" and a dot.
  if (t.ascii && !t.slash && !(t.dna && t.dot) && line.find('\\') == std::string_view::npos) return false;
  return path_regex().search(line).has_value();
}

std::string redact_paths(std::string_view line) {
  return path_regex().replace(line, [](const core::Regex::Match&) { return std::string("[path redacted]"); });
}

}  // namespace detail

}  // namespace vesk::share
