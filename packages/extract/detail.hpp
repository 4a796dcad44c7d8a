#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by the lookup, hint and pointer code (the general ones are core's); not part of the package's
// interface.
namespace vesk::extract::detail {

// Strip the given ASCII characters from both ends.
std::string_view strip_chars(std::string_view text, std::string_view chars);

// Return the text case-folded for comparisons (ß as ss); invalid bytes pass through.
std::string fold_case(std::string_view text);

// Return the text in upper case (ß as SS); invalid bytes pass through.
std::string upper_case(std::string_view text);

// Return ASCII letters lower-cased, everything else as is.
std::string ascii_lower(std::string_view text);

// True when the first character is an upper-case letter.
bool starts_upper(std::string_view text);

// Return the number of characters (invalid bytes count one each).
size_t char_count(std::string_view text);

// Return the value of a run of decimal digits of any script.
long long digits_value(std::string_view digits);

// Split into lines at every line break a Unicode-aware reader knows (CR LF counts once).
std::vector<std::string_view> split_lines_unicode(std::string_view text);

// Return the value as a quoted literal: single quotes, or double quotes when it holds a single quote.
std::string quoted(std::string_view value);

// Return "https://" + host + path.
std::string https_url(std::string_view host, std::string_view path);

}  // namespace vesk::extract::detail
