#include "ai/ai.hpp"

#include "ai/detail.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::ai {

std::string proposals_section(const std::vector<core::Json>& pending, const strip::RegistryIndex& index) {
  if (pending.empty()) return "*(none pending)*";

  std::vector<std::string> lines;
  size_t shown = std::min(pending.size(), MAX_PROPOSALS);
  for (size_t i = 0; i < shown; ++i) {
    const core::Json& proposal = pending[i];
    const core::Json& fact = detail::member(proposal, "fact");
    std::string line = "- `" + strip_pack_text(detail::text_or(proposal, "proposal_id", "?"), index) + "` " +
                       strip_pack_text(detail::text_or(proposal, "xref", "?"), index) + " **" +
                       strip_pack_text(detail::text_or(fact, "tag", "?"), index) + "**";
    std::vector<std::string> detail_parts;
    for (const char* key : {"date", "place"}) {
      std::string value = detail::text_or(fact, key, "");
      if (!value.empty()) detail_parts.push_back(strip_pack_text(value, index));
    }
    if (!detail_parts.empty()) line += " \u2014 " + core::join(detail_parts, " \u00b7 ");
    lines.push_back(std::move(line));
  }
  if (pending.size() > MAX_PROPOSALS) lines.push_back(detail::more_line(pending.size() - MAX_PROPOSALS));
  return core::join(lines, "\n");
}

}  // namespace vesk::ai
