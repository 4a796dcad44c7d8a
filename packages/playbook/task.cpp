#include "playbook/playbook.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::playbook {

namespace {

// Return the first n hex digits of a random UUID (dashes skipped).
std::string uuid_hex(size_t n) {
  std::string hex;
  for (char c : core::uuid4()) {
    if (c == '-') continue;
    hex += c;
    if (hex.size() == n) break;
  }
  return hex;
}

}  // namespace

core::Json TaskBudget::to_json() const {
  core::Json j = core::Json::object();
  j["max_requests"] = max_requests;
  j["max_minutes"] = max_minutes;
  return j;
}

core::Json Task::to_json() const {
  core::Json j = core::Json::object();
  j["task_id"] = task_id;
  j["portal"] = portal;
  j["query"] = query;
  j["person_refs"] = person_refs;
  j["budget"] = budget.to_json();
  j["output_dir"] = output_dir;
  return j;
}

std::string task_id_prefix(std::string_view portal) {
  if (portal == "antenati") return "task_ant_";
  if (portal == "ancestry") return "task_anc_";
  return "task_" + std::string(portal) + "_";
}

std::string new_task_id(std::string_view portal) { return task_id_prefix(portal) + uuid_hex(8); }

std::string stable_task_id(std::string_view portal, const std::vector<std::string>& identity) {
  std::string key(portal);
  for (const auto& part : identity) key += '\x1f' + part;
  return task_id_prefix(portal) + core::sha256_hex(key).substr(0, 8);
}

std::string new_cassette_packet_id() { return "ep_cass_" + uuid_hex(10); }

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = core::trim(text.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

std::vector<std::string> allowed_portals(const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::string> all(PORTALS.begin(), PORTALS.end());
  if (!requested) return all;
  const auto& list = *requested;
  if (list.size() == 1 && (list[0] == "cassette" || list[0] == "cassettes")) return all;
  std::vector<std::string> allowed;
  for (const auto& portal : PORTALS) {
    if (std::find(list.begin(), list.end(), portal) != list.end()) allowed.push_back(portal);
  }
  return allowed.empty() ? all : allowed;
}

extract::ComuneList comuni_for_planning() { return extract::load_comuni_if_usable(); }

}  // namespace vesk::playbook
