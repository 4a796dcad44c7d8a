#pragma once

// Helpers of the strip's own files; not part of its public surface.

#include "strip/strip.hpp"

#include <string>
#include <string_view>

namespace vesk::strip::detail {

// Return the last n digits (any script) of a number written with separators.
std::string last_digits(std::string_view number, size_t n);

// mask_identity_numbers with registry tokens in place of masked forms where the index knows the digits.
std::string mask_identity_numbers(std::string_view text, const RegistryIndex& index);

}  // namespace vesk::strip::detail
