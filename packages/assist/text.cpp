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

// Characters a terminal acts on instead of showing: C0 controls, DEL, C1 controls (U+009B alone starts an
// escape sequence on some terminals) and the bidirectional overrides that reorder what the reader sees.
bool acts_on_terminal(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, char32_t value, bool wide) {
  static const char* HEX = "0123456789abcdef";
  out += wide ? "\\u" : "\\x";
  for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = core::next_code_point(text, pos);
    if (c == 0xFFFD && pos - start != 3) {
      append_escape(out, static_cast<unsigned char>(text[start]), false);
    } else if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
    } else if (acts_on_terminal(c)) {
      append_escape(out, c, c > 0xFF);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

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
