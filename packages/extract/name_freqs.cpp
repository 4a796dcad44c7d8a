#include "extract/extract.hpp"

#include "core/text.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "extract/detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vesk::extract {

namespace {

long long count_of(const core::Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  return 0;
}

// Return a year key's value, or nothing when the key is not a year.
std::optional<int> year_of(const std::string& key) {
  std::string_view k = core::trim_unicode(key);
  if (k.empty() || k.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

long long count_in_years(const core::Json& years, std::optional<int> year) {
  if (!years.is_object()) return 0;
  if (!year) {
    long long total = 0;
    for (const auto& [key, value] : years.items()) total += count_of(value);
    return total;
  }
  // The nearest year present stands in for a missing one; on a tie the earlier year.
  std::optional<int> best;
  long long best_count = 0;
  for (const auto& [key, value] : years.items()) {
    auto y = year_of(key);
    if (!y) continue;
    int distance = std::abs(*y - *year);
    int best_distance = best ? std::abs(*best - *year) : 0;
    if (!best || distance < best_distance || (distance == best_distance && *y < *best)) {
      best = y;
      best_count = count_of(value);
    }
  }
  return best ? best_count : 0;
}

long long count_in_scope(const core::Json& sexes, std::optional<int> year, const std::optional<std::string>& sex) {
  if (!sexes.is_object()) return 0;
  if (sex) return sexes.contains(*sex) ? count_in_years(sexes[*sex], year) : 0;
  long long total = 0;
  for (const auto& [key, years] : sexes.items()) total += count_in_years(years, year);
  return total;
}

}  // namespace

core::Json NamePrior::to_json() const {
  core::Json j = core::Json::object();
  j["name"] = name;
  j["gender"] = gender ? core::Json(*gender) : core::Json(nullptr);
  j["year"] = year ? core::Json(*year) : core::Json(nullptr);
  j["raw_count"] = raw_count;
  j["score"] = score;
  j["note"] = note;
  return j;
}

std::optional<std::string> normalize_sex(const std::optional<std::string>& sex) {
  if (!sex) return std::nullopt;
  std::string s = detail::upper_case(core::trim_unicode(*sex));
  if (s == "M" || s == "BOY" || s == "MALE") return "M";
  if (s == "F" || s == "GIRL" || s == "FEMALE") return "F";
  return s;
}

core::Json load_name_freqs(const std::optional<fs::path>& path) {
  core::Json table = core::read_json_file(path ? *path : core::data_path(SYNTHETIC_NAME_FREQS));
  if (!table.is_object()) throw core::InvalidValue("name frequency table must be a JSON object");
  return table;
}

NamePrior name_frequency_score(std::string_view name, std::optional<int> year, const std::optional<std::string>& sex,
                               const core::Json* table) {
  core::Json loaded;
  if (!table) {
    loaded = load_name_freqs();
    table = &loaded;
  }
  NamePrior prior;
  prior.gender = normalize_sex(sex);
  prior.year = year;
  std::string query(core::trim_unicode(name));
  prior.name = query;
  if (!table->is_object()) return prior;

  std::string key = detail::fold_case(query);
  const core::Json* found = nullptr;
  for (const auto& [table_name, sexes] : table->items()) {
    if (detail::fold_case(table_name) == key) {
      prior.name = table_name;
      found = &sexes;
      break;
    }
  }
  if (!found) return prior;

  prior.raw_count = count_in_scope(*found, year, prior.gender);
  long long maximum = 0;
  for (const auto& [table_name, sexes] : table->items()) {
    maximum = std::max(maximum, count_in_scope(sexes, year, prior.gender));
  }
  if (maximum > 0) {
    double score = std::clamp(static_cast<double>(prior.raw_count) / static_cast<double>(maximum), 0.0, 1.0);
    prior.score = std::round(score * 1e6) / 1e6;
  }
  return prior;
}

}  // namespace vesk::extract
