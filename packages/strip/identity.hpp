#pragma once

// Helpers of the strip's own files; not part of its public surface.

#include "strip/identity_numbers.hpp"
#include "strip/strip.hpp"

#include <string>
#include <string_view>

namespace vesk::strip::detail {

// Return the last n digits (any script) of a number written with separators.
std::string last_digits(std::string_view number, size_t n);

// The outbound form of one identity number: a registry token when the index knows its last four digits,
// else the masked form; a code of letters and digits keeps its last four characters behind X.
std::string masked_form(std::string_view original, const IdentityMatch& m, const RegistryIndex& index);

// mask_identity_numbers with registry tokens in place of masked forms where the index knows the digits.
std::string mask_identity_numbers(std::string_view text, const RegistryIndex& index);

}  // namespace vesk::strip::detail
