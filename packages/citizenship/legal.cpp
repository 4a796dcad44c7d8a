#include "citizenship/legal.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/gedcom_date.hpp"

#include <chrono>
#include <mutex>

namespace vesk::citizenship {

namespace {

const core::Json& member(const core::Json& object, std::string_view key) {
  static const core::Json none;
  if (!object.is_object()) return none;
  auto it = object.find(std::string(key));
  return it == object.end() ? none : *it;
}

std::string text_of(const core::Json& object, std::string_view key) {
  const core::Json& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

long days_between(long from, long to) {
  // The standard calendar does the day arithmetic (sys_days counts days of the proleptic Gregorian calendar).
  auto days = [](long ymd) {
    const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(ymd / 10000)},
                                          std::chrono::month{static_cast<unsigned>(ymd / 100 % 100)},
                                          std::chrono::day{static_cast<unsigned>(ymd % 100)}};
    return static_cast<long>(std::chrono::sys_days{day}.time_since_epoch().count());
  };
  return days(to) - days(from);
}

std::optional<long> iso_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  long value = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  long month = value / 100 % 100;
  long day = value % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return value;
}

LegalData LegalData::from_json(core::Json data) {
  if (!data.is_object()) throw core::InvalidValue("legal data: not a JSON object");
  LegalData legal;
  legal.as_of_ = text_of(data, "as_of");
  if (!iso_day(legal.as_of_)) throw core::InvalidValue("legal data: as_of must be a date YYYY-MM-DD");
  const core::Json& stale = member(data, "stale_after_days");
  if (stale.is_number_integer()) legal.stale_after_days_ = stale.get<int>();
  legal.disclaimer_ = text_of(data, "disclaimer");
  if (legal.disclaimer_.empty()) throw core::InvalidValue("legal data: no disclaimer");
  if (!member(data, "sources").is_object()) throw core::InvalidValue("legal data: no sources");
  legal.data_ = std::move(data);
  // Every source named anywhere must exist, so no output can cite a source the file does not hold.
  for (const char* section : {"flags", "routes", "soft_flags"}) {
    for (const auto& [code, entry] : member(legal.data_, section).items()) {
      for (const auto& id : member(entry, "sources")) {
        if (!id.is_string() || member(legal.data_["sources"], id.get<std::string>()).is_null())
          throw core::InvalidValue("legal data: " + std::string(section) + "." + code + " cites an unknown source");
      }
    }
  }
  return legal;
}

const LegalData& LegalData::get() {
  static std::once_flag once;
  static std::optional<LegalData> loaded;
  static std::optional<core::Error> failure;
  std::call_once(once, [] {
    try {
      loaded = from_json(core::read_json_file(core::data_path(LEGAL_DATA_FILE)));
    } catch (const core::Error& e) {
      failure = e;
    }
  });
  if (failure) throw *failure;
  return *loaded;
}

std::optional<std::string> LegalData::stale_warning(long today) const {
  long age = days_between(*iso_day(as_of_), today);
  if (age <= stale_after_days_) return std::nullopt;
  std::string text = text_of(data_, "stale_warning");
  if (text.empty()) text = "The legal content was last checked on {as_of} and may be stale.";
  text = replace_all(text, "{as_of}", as_of_);
  text = replace_all(text, "{days}", std::to_string(age));
  return text;
}

std::optional<std::string> LegalData::stale_warning() const { return stale_warning(truth::today_yyyymmdd()); }

long LegalData::rule(std::string_view name) const {
  const core::Json& value = member(member(member(data_, "rules"), name), "value");
  if (!value.is_number_integer()) throw core::InvalidValue("legal data: no rule " + std::string(name));
  return value.get<long>();
}

const core::Json& LegalData::rule_sources(std::string_view name) const {
  static const core::Json empty = core::Json::array();
  const core::Json& ids = member(member(member(data_, "rules"), name), "sources");
  return ids.is_array() ? ids : empty;
}

core::Json LegalData::sources(const core::Json& ids) const {
  core::Json out = core::Json::array();
  if (!ids.is_array()) return out;
  const core::Json& all = member(data_, "sources");
  for (const auto& id : ids) {
    if (!id.is_string()) continue;
    const core::Json& s = member(all, id.get<std::string>());
    if (!s.is_object()) continue;
    core::Json entry = core::Json::object();
    entry["id"] = id;
    for (const char* key : {"statement", "law", "article", "date", "read_at", "read_on"}) entry[key] = text_of(s, key);
    entry["confirmed"] = member(s, "confirmed") == true;
    out.push_back(std::move(entry));
  }
  return out;
}

bool LegalData::confirmed(const core::Json& ids) const {
  for (const auto& s : sources(ids))
    if (s["confirmed"] != true) return false;
  return true;
}

const core::Json& LegalData::entry(std::string_view section, std::string_view code) const {
  const core::Json& e = member(member(data_, section), code);
  if (!e.is_object()) {
    throw core::InvalidValue("legal data: no " + std::string(section) + " entry " + std::string(code));
  }
  return e;
}

std::string LegalData::cite(std::string_view source_id) const {
  const core::Json& s = member(member(data_, "sources"), source_id);
  if (!s.is_object()) return std::string(source_id);
  std::string text = text_of(s, "law") + " " + text_of(s, "article") + " (" + text_of(s, "date") + "), read at " +
                     text_of(s, "read_at") + " on " + text_of(s, "read_on");
  if (member(s, "confirmed") != true) text += ", " + text_of(data_, "unconfirmed_label");
  return text;
}

}  // namespace vesk::citizenship
