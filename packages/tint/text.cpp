#include "tint/detail.hpp"

#include "core/text.hpp"

namespace vesk::tint::detail {

std::string decode_utf8_lossy(std::string_view bytes) { return core::decode_utf8_lossy(bytes); }

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!core::is_unicode_space(core::next_code_point(text, next))) break;
    start = next;
  }
  size_t end = start;
  size_t pos = start;
  while (pos < text.size()) {
    if (!core::is_unicode_space(core::next_code_point(text, pos))) end = pos;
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
