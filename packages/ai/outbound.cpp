#include "ai/ai.hpp"

#include "core/text.hpp"

namespace vesk::ai {

std::string strip_pack_text(std::string_view text, const strip::RegistryIndex& index) {
  // The strip also disarms token-shaped text whose id holds a full number, so its result is safe as it is.
  return strip::strip_text(text, index);
}

std::string_view first_characters(std::string_view text, size_t n) { return core::first_characters(text, n); }

}  // namespace vesk::ai
