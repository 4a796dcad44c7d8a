#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// Helpers shared by the section builders; not part of the package's interface.
namespace vesk::ai::detail {

// Return a member as text: the fallback when the value is not an object, the member is missing, null or
// the empty text; a text as it is; any other value as its JSON text.
std::string text_or(const core::Json& object, std::string_view key, std::string_view fallback);

// Return a member of an object, or null when the value is not an object or has no such member.
const core::Json& member(const core::Json& object, std::string_view key);

// Return the line that closes a capped list: "- … (<beyond> more<suffix>)".
std::string more_line(size_t beyond, std::string_view suffix = "");

}  // namespace vesk::ai::detail
