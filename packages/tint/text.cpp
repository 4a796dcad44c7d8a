#include "tint/detail.hpp"

#include "core/text.hpp"

namespace vesk::tint::detail {

std::string decode_utf8_lossy(std::string_view bytes) { return core::decode_utf8_lossy(bytes); }

std::string_view trim_unicode(std::string_view text) { return core::trim_unicode(text); }

size_t character_count(std::string_view text) { return core::character_count(text); }

std::string_view first_characters(std::string_view text, size_t n) { return core::first_characters(text, n); }

}  // namespace vesk::tint::detail
