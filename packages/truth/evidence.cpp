#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

// The required members in the order in which missing ones are named.
constexpr const char* MISSING_ORDER[] = {"packet_id", "portal", "person_refs", "claim",
                                         "status",    "source", "added_by",    "merge"};

// The id becomes a file name, so it is refused before anything can be read or written under it.
void screen_packet_id(const std::string& packet_id) {
  if (!is_single_segment(packet_id)) {
    throw core::InvalidValue("invalid packet_id (path segments not allowed): '" + packet_id + "'");
  }
  // A leading dot would store the packet as a hidden file, which listing passes over: it would be lost.
  if (packet_id.front() == '.') {
    throw core::InvalidValue("invalid packet_id (hidden file names not allowed): '" + packet_id + "'");
  }
}

bool is_json_file_name(const std::string& name) {
  // Hidden files (our own half-written temporaries among them) are not packets.
  return name.size() > 5 && name.front() != '.' && name.ends_with(".json");
}

}  // namespace

bool is_single_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

core::Json validate_evidence_packet(const core::Json& data) {
  if (!data.is_object()) throw core::InvalidValue("evidence packet must be a JSON object");
  std::vector<std::string> missing;
  for (const char* key : MISSING_ORDER) {
    if (!data.contains(key)) missing.emplace_back(key);
  }
  if (!missing.empty()) throw core::InvalidValue("evidence packet missing keys: " + core::join(missing, ", "));

  const auto& packet_id = data["packet_id"];
  if (!packet_id.is_string() || packet_id.get_ref<const std::string&>().empty()) {
    throw core::InvalidValue("packet_id must be a non-empty string");
  }
  screen_packet_id(packet_id.get<std::string>());

  const auto& refs = data["person_refs"];
  if (!refs.is_array() || refs.empty()) throw core::InvalidValue("person_refs must be a non-empty list");

  const auto& claim = data["claim"];
  if (!claim.is_object()) throw core::InvalidValue("claim must be an object");
  if (!claim.contains("fact")) throw core::InvalidValue("claim missing key: fact");

  const auto& source = data["source"];
  if (!source.is_object()) throw core::InvalidValue("source must be an object");
  if (!source.contains("kind")) throw core::InvalidValue("source missing key: kind");
  if (!source.contains("ref")) throw core::InvalidValue("source missing key: ref");

  const auto& merge = data["merge"];
  if (!merge.is_string() || merge.get_ref<const std::string&>() != HUMAN_GATE_REQUIRED) {
    throw core::InvalidValue("merge must be HUMAN_GATE_REQUIRED (no auto-merge)");
  }
  return data;
}

core::Json validate_evidence_packet_file(const fs::path& path) {
  return validate_evidence_packet(core::read_json_file(path));
}

fs::path accept_evidence_packet(const vault::Project& project, const EvidencePacket& packet) {
  core::Json data = packet.to_json();
  // A packet changed after reading is held to the same rules before it lands.
  validate_evidence_packet(data);
  fs::path dir = project.ensure() / EVIDENCE_DIR;
  fs::create_directories(dir);
  fs::path path = dir / (packet.packet_id + ".json");
  core::write_json_file(path, data);
  return path;
}

fs::path accept_evidence_packet(const vault::Project& project, const core::Json& packet) {
  return accept_evidence_packet(project, EvidencePacket::from_json(packet));
}

fs::path accept_evidence_packet_file(const vault::Project& project, const fs::path& packet_path) {
  return accept_evidence_packet(project, EvidencePacket::from_json(core::read_json_file(packet_path)));
}

fs::path evidence_path(const vault::Project& project, const std::string& packet_id) {
  screen_packet_id(packet_id);
  return project.ensure() / EVIDENCE_DIR / (packet_id + ".json");
}

EvidencePacket load_evidence_packet(const vault::Project& project, const std::string& packet_id) {
  fs::path path = evidence_path(project, packet_id);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("evidence packet not found: " + packet_id);
  return EvidencePacket::from_json(core::read_json_file(path));
}

std::vector<EvidencePacket> list_evidence_packets(const vault::Project& project) {
  fs::path dir = project.ensure() / EVIDENCE_DIR;
  std::vector<EvidencePacket> packets;
  for (const auto& name : core::list_dir_sorted(dir)) {
    std::error_code ec;
    if (!is_json_file_name(name) || !fs::is_regular_file(dir / name, ec)) continue;
    packets.push_back(EvidencePacket::from_json(core::read_json_file(dir / name)));
  }
  return packets;
}

core::Json packet_content(const core::Json& packet) {
  core::Json content = packet;
  if (!content.is_object()) return content;
  content.erase("packet_id");
  content.erase("budget_spent");
  if (auto source = content.find("source"); source != content.end() && source->is_object()) {
    source->erase("retrieved");
  }
  return content;
}

std::optional<StoredPacket> find_identical_packet_in(const fs::path& dir, const core::Json& packet) {
  // Member order does not make a packet different, so both sides are compared in canonical form.
  const std::string wanted = core::canonical_json(packet_content(packet));
  for (const auto& name : core::list_dir_sorted(dir)) {
    std::error_code ec;
    if (!is_json_file_name(name) || !fs::is_regular_file(dir / name, ec)) continue;
    core::Json stored;
    try {
      stored = core::read_json_file(dir / name);
    } catch (const core::InvalidValue&) {
      continue;  // a file that does not parse says nothing
    }
    if (!stored.is_object() || core::canonical_json(packet_content(stored)) != wanted) continue;
    const auto id = stored.find("packet_id");
    std::string packet_id = id != stored.end() && id->is_string() ? id->get<std::string>()
                                                                  : name.substr(0, name.size() - 5);
    return StoredPacket{std::move(packet_id), dir / name};
  }
  return std::nullopt;
}

std::optional<StoredPacket> find_identical_packet(const vault::Project& project, const core::Json& packet) {
  return find_identical_packet_in(project.ensure() / EVIDENCE_DIR, packet);
}

}  // namespace vesk::truth
