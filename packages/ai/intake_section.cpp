#include "ai/ai.hpp"

#include "ai/detail.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <map>

namespace vesk::ai {

namespace {

// An item without a kind is counted and shown as text.
std::string kind_of(const core::Json& item) { return detail::text_or(item, "kind", "text"); }

}  // namespace

std::string intake_section(const core::Json& manifest, const strip::RegistryIndex& index) {
  static const core::Json no_items = core::Json::array();
  const core::Json& listed = detail::member(manifest, "items");
  const core::Json& items = listed.is_array() ? listed : no_items;
  if (items.empty()) return "*(empty intake)*";

  // Counted by the kind as stored, in byte order of kind.
  std::map<std::string, size_t> counts;
  for (const auto& item : items) ++counts[kind_of(item)];
  std::vector<std::string> totals;
  for (const auto& [kind, count] : counts) {
    totals.push_back("'" + strip_pack_text(kind, index) + "': " + std::to_string(count));
  }

  std::vector<std::string> lines;
  lines.push_back("- totals: {" + core::join(totals, ", ") + "} (" + std::to_string(items.size()) + " files)");
  size_t shown = std::min(items.size(), MAX_INTAKE);
  for (size_t i = 0; i < shown; ++i) {
    const core::Json& item = items[i];
    lines.push_back("- " + strip_pack_text(kind_of(item), index) + ": `" +
                    strip_pack_text(detail::text_or(item, "filename", "?"), index) + "`");
  }
  if (items.size() > MAX_INTAKE) lines.push_back(detail::more_line(items.size() - MAX_INTAKE));
  return core::join(lines, "\n");
}

}  // namespace vesk::ai
