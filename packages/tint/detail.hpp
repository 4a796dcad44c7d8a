#pragma once

// Helpers shared by the package's own sources; not part of its interface.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::tint::detail {

// Return the bytes as UTF-8 text, each undecodable byte replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Strip Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Return the number of characters (code points) of UTF-8 text.
size_t character_count(std::string_view text);

// Return the first n characters of UTF-8 text.
std::string_view first_characters(std::string_view text, size_t n);

}  // namespace vesk::tint::detail
