#include "temp_mail/temp_mail.hpp"

#include "core/text.hpp"

namespace vesk::temp_mail {

namespace {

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

std::string visible_text(std::string_view text, LineBreaks line_breaks) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = core::next_code_point(text, pos);
    if (c == 0xFFFD && pos - start != 3) {
      // A byte that is not UTF-8 is shown by its value, never passed on for the terminal to guess at.
      append_escape(out, static_cast<unsigned char>(text[start]), false);
    } else if (line_breaks == LineBreaks::keep && (c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
    } else if (acts_on_terminal(c)) {
      append_escape(out, c, c > 0xFF);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace vesk::temp_mail
