#include "ai/ai.hpp"

#include "ai/detail.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::ai {

namespace {

// How many person references one packet line names.
constexpr size_t SHOWN_REFS = 4;

std::string refs_text(const core::Json& packet, const strip::RegistryIndex& index) {
  std::vector<std::string> refs;
  const core::Json& all = detail::member(packet, "person_refs");
  if (all.is_array()) {
    for (const auto& ref : all) {
      if (refs.size() == SHOWN_REFS) break;
      refs.push_back(strip_pack_text(core::json_as_text(ref), index));
    }
  }
  return core::join(refs, ", ");
}

}  // namespace

std::string packets_section(const std::vector<core::Json>& packets, const strip::RegistryIndex& index) {
  if (packets.empty()) return "*(no evidence packets)*";

  std::vector<std::string> lines;
  size_t shown = std::min(packets.size(), MAX_PACKETS);
  for (size_t i = 0; i < shown; ++i) {
    const core::Json& packet = packets[i];
    const core::Json& claim = detail::member(packet, "claim");
    lines.push_back("- `" + strip_pack_text(detail::text_or(packet, "packet_id", "?"), index) +
                    "` portal=" + strip_pack_text(detail::text_or(packet, "portal", "?"), index) +
                    " fact=" + strip_pack_text(detail::text_or(claim, "fact", "NOTE"), index) +
                    " refs=[" + refs_text(packet, index) + "]");
    std::string transcript = detail::text_or(claim, "transcript", "");
    if (!transcript.empty()) {
      // Cut after stripping, so a number near the cut is replaced whole rather than left half visible.
      std::string stripped = strip_pack_text(transcript, index);
      lines.push_back("  - transcript: " + std::string(first_characters(stripped, MAX_TRANSCRIPT)));
    }
  }
  if (packets.size() > MAX_PACKETS) lines.push_back(detail::more_line(packets.size() - MAX_PACKETS));
  return core::join(lines, "\n");
}

}  // namespace vesk::ai
