#pragma once

// Helpers shared by the package's own sources; not part of its interface.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::assist::detail {

// Strip Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Split text into lines at every line-break character (CR LF counts once); no empty tail.
std::vector<std::string_view> text_lines(std::string_view text);

// Return a URL with the password of its user part hidden, so that a base with credentials is never shown in clear.
std::string shown_url(const std::string& url);

}  // namespace vesk::assist::detail
