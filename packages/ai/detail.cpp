#include "ai/detail.hpp"

namespace vesk::ai::detail {

std::string text_or(const core::Json& object, std::string_view key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::string(fallback);
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    return text.empty() ? std::string(fallback) : text;
  }
  return core::json_as_text(*it);
}

const core::Json& member(const core::Json& object, std::string_view key) {
  static const core::Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(std::string(key));
  return it == object.end() ? null_value : *it;
}

std::string more_line(size_t beyond, std::string_view suffix) {
  return "- \u2026 (" + std::to_string(beyond) + " more" + std::string(suffix) + ")";
}

}  // namespace vesk::ai::detail
