#include "tint/detail.hpp"

#include "core/text.hpp"

namespace vesk::tint::detail {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t before = pos;
    char32_t c = core::next_code_point(bytes, pos);
    if (c == 0xFFFD && pos - before != 3) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(before, pos - before));
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_space(core::next_code_point(text, next))) break;
    start = next;
  }
  size_t end = start;
  size_t pos = start;
  while (pos < text.size()) {
    if (!is_space(core::next_code_point(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

size_t character_count(std::string_view text) {
  size_t count = 0;
  for (char ch : text) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return count;
}

std::string_view first_characters(std::string_view text, size_t n) {
  size_t pos = 0;
  for (; n > 0 && pos < text.size(); --n) core::next_code_point(text, pos);
  return text.substr(0, pos);
}

}  // namespace vesk::tint::detail
