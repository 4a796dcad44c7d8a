#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// Strip ASCII white space from both ends.
std::string_view trim(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Return text as a quoted literal: single quotes, or double quotes when it holds a single quote and no
// double quote; backslashes, the quote and control characters escaped.
std::string quoted_literal(std::string_view text);

// Decode one code point at pos and advance pos; invalid bytes yield U+FFFD and advance by one.
char32_t next_code_point(std::string_view text, size_t& pos);

// Whether line feeds and tabs pass through as they are (a mail body, a summary) or are made visible too.
enum class LineBreaks { keep, escape };

// Return untrusted text as it may safely reach a terminal: every control character, DEL, C1 control,
// bidirectional override and byte that is not UTF-8 is written out as \x1b or \u202e, so that it cannot move the
// cursor, change colours or hide what follows.
std::string visible_text(std::string_view text, LineBreaks line_breaks = LineBreaks::escape);

// Append one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// True for the characters Unicode counts as white space (line breaks included).
bool is_unicode_space(char32_t c);

// Return the text lower-cased code point by code point (C.UTF-8 rules); bytes that are not UTF-8 stay as they are.
std::string lower_utf8(std::string_view text);

// Return the bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Return the text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// Return the number of code points (each byte of an ill-formed sequence counts as one).
size_t character_count(std::string_view text);

// Return the first n code points of the text (each byte of an ill-formed sequence counts as one).
std::string_view first_characters(std::string_view text, size_t n);

// Split on line feeds; a final line without a line feed is kept, an empty tail is not.
std::vector<std::string_view> split_lines(std::string_view text);

// Split on runs of ASCII blanks (space, tab, carriage return, line feed); no empty words.
std::vector<std::string_view> words(std::string_view text);

// Return the text with ASCII letters upper-cased; other bytes stay as they are.
std::string upper_ascii(std::string_view text);

// Join texts with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The value of an environment variable, or nothing when unset.
std::optional<std::string> get_env(const char* name);

// The value of an environment variable when set and non-empty.
std::optional<std::string> get_env_nonempty(const char* name);

}  // namespace vesk::core
