#include "assist/assist.hpp"
#include "assist/detail.hpp"

#include "core/text.hpp"

namespace vesk::assist {

namespace {

// The characters a line-oriented reader treats as ends of lines (besides CR LF as one).
bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

}  // namespace


std::string decode_utf8_lossy(std::string_view bytes) { return core::decode_utf8_lossy(bytes); }

size_t character_count(std::string_view text) { return core::character_count(text); }

std::string_view first_characters(std::string_view text, size_t n) { return core::first_characters(text, n); }

namespace detail {

std::string_view trim_unicode(std::string_view text) { return core::trim_unicode(text); }

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = core::next_code_point(text, pos);
    if (!is_line_break(c)) continue;
    lines.push_back(text.substr(start, before - start));
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace detail

}  // namespace vesk::assist
