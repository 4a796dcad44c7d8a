#include "portal/portal.hpp"

#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace vesk::portal {

namespace {

// A budget limit as a whole number: fractions truncated, texts only when they spell an integer.
int whole_number(const core::Json& budget, const char* field, int fallback) {
  auto it = budget.find(field);
  if (it == budget.end() || it->is_null()) return fallback;
  const core::Json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      return v.get<unsigned long long>() > static_cast<unsigned long long>(INT_MAX) ? INT_MAX
                                                                                 : v.get<int>();
    }
    return clamp_to_int(v.get<long long>());
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d)) {
      d = std::trunc(d);
      if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
      if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
      return static_cast<int>(d);
    }
  } else if (v.is_string()) {
    std::string_view text = core::trim(v.get_ref<const std::string&>());
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (ok) {
      long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
      return clamp_to_int(value);
    }
  }
  throw core::InvalidValue(std::string("invalid task budget: ") + field + " must be a whole number, got " + v.dump());
}

}  // namespace

int clamp_to_int(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string lower(std::string_view text) { return core::lower_utf8(text); }

std::string json_text(const core::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

core::Json hit_member(const core::Json& hit, const char* key) {
  if (!hit.is_object()) return nullptr;
  auto it = hit.find(key);
  return it == hit.end() ? core::Json(nullptr) : *it;
}

const core::Json& select_hit(const core::Json& hits, const core::Json& query) {
  if (!hits.is_array() || hits.empty()) throw core::InvalidValue("no hits to choose from");
  const std::string name = lower(core::trim(json_text(query, "name")));
  std::string place = json_text(query, "place_hint");
  if (place.empty()) place = json_text(query, "place");
  place = lower(core::trim(place));
  const std::string place_head(core::trim(std::string_view(place).substr(0, place.find(','))));
  for (const auto& hit : hits) {
    if (!name.empty() && lower(json_text(hit, "name")).find(name) != std::string::npos) return hit;
    if (!place.empty() && lower(json_text(hit, "place")).find(place_head) != std::string::npos) return hit;
  }
  return hits.front();
}

core::Json load_synthetic_hits(const fs::path& fixture, std::string_view label) {
  core::Json data = core::read_json_file(fixture);
  if (!data.is_object() || !data.contains("hits") || !data["hits"].is_array() || data["hits"].empty()) {
    throw core::InvalidValue("synthetic " + std::string(label) + " hits missing or empty");
  }
  return std::move(data["hits"]);
}

std::string new_packet_id(std::string_view prefix) {
  std::string id(prefix);
  size_t digits = 0;
  for (char c : core::uuid4()) {
    if (c == '-') continue;
    id += c;
    if (++digits == 10) break;
  }
  return id;
}

playbook::Task task_from_json(const core::Json& object, const std::string& default_output_dir) {
  if (!object.is_object()) throw core::InvalidValue("task must be a JSON object");
  playbook::Task task;
  auto id = object.find("task_id");
  if (id == object.end() || id->is_null() || (id->is_string() && id->get_ref<const std::string&>().empty())) {
    throw core::InvalidValue("malformed task: missing task_id");
  }
  task.task_id = core::json_as_text(*id);
  if (auto it = object.find("portal"); it != object.end() && !it->is_null()) task.portal = core::json_as_text(*it);
  if (auto it = object.find("query"); it != object.end() && !it->is_null()) task.query = *it;
  if (auto it = object.find("person_refs"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) throw core::InvalidValue("malformed task: person_refs must be a list");
    for (const auto& ref : *it) task.person_refs.push_back(core::json_as_text(ref));
  }
  if (task.person_refs.empty()) task.person_refs = {playbook::UNKNOWN_XREF};
  if (auto it = object.find("budget"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) throw core::InvalidValue("malformed task: budget must be an object");
    task.budget.max_requests = whole_number(*it, "max_requests", playbook::DEFAULT_MAX_REQUESTS);
    task.budget.max_minutes = whole_number(*it, "max_minutes", playbook::DEFAULT_MAX_MINUTES);
  }
  task.output_dir = default_output_dir;
  if (auto it = object.find("output_dir"); it != object.end() && !it->is_null()) {
    task.output_dir = core::json_as_text(*it);
  }
  return task;
}

fs::path resolve_task_argument(const vault::Project& project, const std::string& value) {
  std::error_code ec;
  if (fs::is_regular_file(value, ec) || !truth::is_single_segment(value)) return value;
  fs::path planned = project / playbook::TASKS_DIR / (value + ".json");
  return fs::is_regular_file(planned, ec) ? planned : fs::path(value);
}

std::string fresh_packet_id(const fs::path& folder, std::string_view prefix) {
  std::string id = new_packet_id(prefix);
  std::error_code ec;
  while (fs::exists(folder / (id + ".json"), ec)) id = new_packet_id(prefix);
  return id;
}

}  // namespace vesk::portal
