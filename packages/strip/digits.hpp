#pragma once

namespace vesk::strip {

// Return the ASCII digit ('0'-'9') a Unicode decimal digit of any script stands for, or 0 when the character is
// none. The one table of the kit's digit scripts: numbers and years are read alike whatever script wrote them.
char decimal_digit(char32_t c);

}  // namespace vesk::strip
