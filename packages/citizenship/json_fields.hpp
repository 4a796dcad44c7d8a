#pragma once

#include "core/json.hpp"

#include <string>

// Reading members of the package's data and state files, which may lack a member or hold another type.
namespace vesk::citizenship::json_fields {

// Return the member, or null when the object lacks it or is no object.
inline const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Return the member when it is text, else empty.
inline std::string text(const core::Json& object, const char* key) {
  const core::Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace vesk::citizenship::json_fields
