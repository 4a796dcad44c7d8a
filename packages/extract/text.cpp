#include "extract/detail.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace vesk::extract::detail {

namespace {

// The C.UTF-8 locale gives full Unicode case mappings without touching the process's own locale;
// without it, ASCII and Latin-1 still map.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (locale_t l = utf8_locale()) return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), l));
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  return c;
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (locale_t l = utf8_locale()) return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), l));
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  return c;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  if (locale_t l = utf8_locale()) return ::iswupper_l(static_cast<wint_t>(c), l) != 0;
  return c >= 0xC0 && c <= 0xDE && c != 0xD7;
}

// Map each character, copying undecodable bytes unchanged.
template <typename F>
std::string map_chars(std::string_view text, F&& map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = core::next_code_point(text, pos);
    if (c == 0xFFFD && pos - before != 3) {
      out.append(text.substr(before, pos - before));
      continue;
    }
    map(out, c);
  }
  return out;
}

}  // namespace

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  size_t start = text.find_first_not_of(chars);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(chars);
  return text.substr(start, end - start + 1);
}

std::string fold_case(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return ascii_lower(text);
  return map_chars(text, [](std::string& out, char32_t c) {
    if (c == 0xDF || c == 0x1E9E) {
      out += "ss";
    } else if (c == 0x17F) {
      out += 's';  // long s folds to s
    } else {
      core::append_utf8(out, to_lower(c));
    }
  });
}

std::string upper_case(std::string_view text) {
  return map_chars(text, [](std::string& out, char32_t c) {
    if (c == 0xDF) {
      out += "SS";
    } else {
      core::append_utf8(out, to_upper(c));
    }
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

bool starts_upper(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  char32_t c = core::next_code_point(text, pos);
  if (c == 0xFFFD && pos != 3) return false;
  return is_upper(c);
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    core::next_code_point(text, pos);
    ++count;
  }
  return count;
}

long long digits_value(std::string_view digits) {
  // Every script's decimal digits are encoded as runs of ten, zero first, so a digit's value is its
  // distance from the start of its run, modulo ten.
  static const core::Regex DIGIT(R"(\A\d\z)");
  long long value = 0;
  size_t pos = 0;
  while (pos < digits.size()) {
    char32_t c = core::next_code_point(digits, pos);
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<int>(c - '0');
    } else {
      int back = 0;
      for (char32_t p = c; p > 0 && back < 100; --p, ++back) {
        std::string one;
        core::append_utf8(one, p - 1);
        if (!DIGIT.full_match(one)) break;
      }
      d = back % 10;
    }
    value = value * 10 + d;
  }
  return value;
}


std::vector<std::string_view> split_lines_unicode(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = core::next_code_point(text, pos);
    bool is_break = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                    c == 0x2028 || c == 0x2029;
    if (!is_break) continue;
    lines.push_back(text.substr(start, at - start));
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string quoted(std::string_view value) { return core::quoted_literal(value); }

std::string https_url(std::string_view host, std::string_view path) {
  std::string out = "https://";
  out += host;
  out += path;
  return out;
}

}  // namespace vesk::extract::detail
