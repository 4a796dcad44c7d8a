#include "extract/extract.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "extract/detail.hpp"

#include <algorithm>

namespace vesk::extract {

namespace {

// The twenty accented vowels the upstream list writes as vowel + apostrophe.
struct AccentFold {
  std::string_view accented;
  std::string_view plain;
};
const AccentFold ACCENTS[] = {
    {"à", "a'"}, {"á", "a'"}, {"è", "e'"}, {"é", "e'"}, {"ì", "i'"}, {"í", "i'"}, {"ò", "o'"},
    {"ó", "o'"}, {"ù", "u'"}, {"ú", "u'"}, {"À", "a'"}, {"Á", "a'"}, {"È", "e'"}, {"É", "e'"},
    {"Ì", "i'"}, {"Í", "i'"}, {"Ò", "o'"}, {"Ó", "o'"}, {"Ù", "u'"}, {"Ú", "u'"},
};

ComuneRecord row_from_json(const core::Json& row) {
  if (row.is_object()) {
    if (row.contains("cc") && row.contains("prov") && row.contains("nome")) {
      return ComuneRecord{core::json_as_text(row["cc"]), core::json_as_text(row["prov"]),
                          core::json_as_text(row["nome"]), row.contains("active") && core::is_truthy(row["active"])};
    }
  } else if (row.is_array() && row.size() >= 4) {
    const core::Json& flag = row[3];
    bool active = (flag.is_boolean() && flag.get<bool>()) || (flag.is_number() && flag.get<double>() == 1.0);
    return ComuneRecord{core::json_as_text(row[0]), core::json_as_text(row[1]), core::json_as_text(row[2]), active};
  }
  throw core::InvalidValue("unexpected comune row: " + row.dump());
}

ComuneList rows_from_json(const core::Json& data) {
  if (!data.is_array()) throw core::InvalidValue("unexpected comuni data: expected a JSON array of rows");
  ComuneList rows;
  rows.reserve(data.size());
  for (const auto& row : data) rows.push_back(row_from_json(row));
  return rows;
}

std::string normalize_code(std::string_view text) {
  std::string out(core::trim_unicode(text));
  return detail::upper_case(out);
}

bool is_code_shape(std::string_view q) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return q.size() == 4 && letter(q[0]) && digit(q[1]) && digit(q[2]) && digit(q[3]);
}

// Callers may pass their own rows; otherwise every call reads the data anew.
struct Rows {
  ComuneList loaded;
  const ComuneList* rows;
  explicit Rows(const ComuneList* given) : rows(given) {
    if (!rows) {
      loaded = load_comuni();
      rows = &loaded;
    }
  }
};

}  // namespace

core::Json ComuneRecord::to_json() const {
  core::Json j = core::Json::object();
  j["cc"] = cc;
  j["prov"] = prov;
  j["nome"] = nome;
  j["active"] = active;
  return j;
}

std::string normalize_comune_name(std::string_view text) {
  std::string s(core::trim_unicode(text));
  std::string folded;
  folded.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& a : ACCENTS) {
      if (s.compare(i, a.accented.size(), a.accented) == 0) {
        folded += a.plain;
        i += a.accented.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) folded += s[i++];
  }
  return detail::upper_case(folded);
}

fs::path cache_dir() {
  if (auto dir = core::get_env_nonempty("VESK_COMUNI_CACHE")) return core::expand_user(*dir);
  return core::installation_root() / ".cache" / "comuni";
}

fs::path cached_json_path() {
  return cache_dir() / (std::string("lista-comuni-") + CODICE_FISCALE_JS_VERSION + ".json");
}

fs::path meta_json_path(const fs::path& cache_file) {
  fs::path meta = cache_file;
  return meta.replace_extension(".meta.json");
}

ComuneList parse_lista_comuni_js(std::string_view text) {
  ComuneList rows;
  std::string_view body = core::trim_unicode(text);
  if (!body.empty() && body.front() == '[') {
    // The upstream list is JavaScript, which tolerates a comma before the closing bracket; JSON does not.
    static const core::Regex TRAILING_COMMA(R"(,\s*\])");
    std::string json = TRAILING_COMMA.replace(body, [](const core::Regex::Match&) { return std::string("]"); });
    rows = rows_from_json(core::parse_json(json));
  } else {
    static const core::Regex ROW(R"re(\["([^"]*)","([^"]*)","([^"]*)",\s*([01])\])re");
    for (const auto& m : ROW.find_all(text)) {
      rows.push_back(ComuneRecord{std::string(m.str(1)), std::string(m.str(2)), std::string(m.str(3)), m.str(4) == "1"});
    }
  }
  if (rows.empty()) throw core::InvalidValue("no COMUNI rows found in lista-comuni source");
  return rows;
}

ComuneList load_comuni(const std::optional<fs::path>& path, Synthetic synthetic) {
  std::vector<fs::path> candidates;
  if (path) {
    candidates.push_back(*path);
  } else {
    candidates.push_back(cached_json_path());
    if (synthetic == Synthetic::allowed) {
      if (auto fixture = core::find_data_path(SYNTHETIC_COMUNI)) candidates.push_back(*fixture);
    }
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    std::string text = core::read_file(candidate);
    if (candidate.extension() == ".js") return parse_lista_comuni_js(text);
    return rows_from_json(core::parse_json(text));
  }
  throw core::NotFound(std::string("No comuni data found. Run extract.fetch_comuni.fetch_pinned_comuni() or set "
                                   "VESK_COMUNI_CACHE. Expected cache at ") +
                       cached_json_path().string() + " (pinned codice-fiscale-js@" + CODICE_FISCALE_JS_VERSION + ").");
}

ComuneList load_comuni_if_usable(Synthetic synthetic) {
  try {
    return load_comuni(std::nullopt, synthetic);
  } catch (const core::Error&) {
    // No list, or one that cannot be read: callers fall back to reading places without it.
    return {};
  }
}

ComuneRecord lookup_by_cc(std::string_view cc, const ComuneList* records, Prefer prefer) {
  Rows data(records);
  std::string code = normalize_code(cc);
  const ComuneRecord* first = nullptr;
  for (const auto& row : *data.rows) {
    if (detail::upper_case(row.cc) != code) continue;
    if (!first) first = &row;
    if (prefer == Prefer::active && row.active) return row;
    if (prefer == Prefer::first) break;
  }
  if (!first) throw core::NotFound("Comune with cc " + detail::quoted(code) + " doesn't exist");
  return *first;
}

ComuneList lookup_by_name(std::string_view name, const std::optional<std::string>& prov, const ComuneList* records,
                          ComuneState state) {
  Rows data(records);
  std::string key = normalize_comune_name(name);
  std::optional<std::string> prov_key;
  if (prov) prov_key = normalize_comune_name(*prov);
  ComuneList out;
  for (const auto& row : *data.rows) {
    if (state == ComuneState::active && !row.active) continue;
    if (state == ComuneState::suppressed && row.active) continue;
    if (normalize_comune_name(row.nome) != key) continue;
    if (prov_key && normalize_comune_name(row.prov) != *prov_key) continue;
    out.push_back(row);
  }
  return out;
}

ComuneRecord resolve_comune(std::string_view name, const std::optional<std::string>& prov, const ComuneList* records) {
  Rows data(records);
  ComuneList hits = lookup_by_name(name, prov, data.rows);
  if (hits.empty()) {
    std::string_view q = core::trim_unicode(name);
    if (is_code_shape(q)) return lookup_by_cc(q, data.rows);
    throw core::NotFound("Comune with name " + detail::quoted(name) + " doesn't exist");
  }
  if (hits.size() == 1) return hits.front();
  auto active = std::count_if(hits.begin(), hits.end(), [](const ComuneRecord& r) { return r.active; });
  if (active == 1) return *std::find_if(hits.begin(), hits.end(), [](const ComuneRecord& r) { return r.active; });
  if (prov) {
    throw core::NotFound("Comune with name " + detail::quoted(name) + " and prov " + detail::quoted(*prov) +
                         " doesn't exist uniquely");
  }
  throw core::NotFound("Comune with name " + detail::quoted(name) +
                       " is found in more than one province; specify the province code");
}

ComuneList list_soppressi(const ComuneList* records, const std::optional<std::string>& name) {
  Rows data(records);
  std::optional<std::string> key;
  if (name) key = normalize_comune_name(*name);
  ComuneList out;
  for (const auto& row : *data.rows) {
    if (row.active) continue;
    if (key && normalize_comune_name(row.nome) != *key) continue;
    out.push_back(row);
  }
  return out;
}

std::string comuni_cache_text(const ComuneList& records) {
  core::Json rows = core::Json::array();
  for (const auto& r : records) rows.push_back(r.to_json());
  // Zero indentation still puts every element and key on a line of its own.
  return rows.dump(0, ' ', false) + "\n";
}

core::Json comuni_meta(const ComuneList& records, const std::string& tarball_url) {
  core::Json meta = core::Json::object();
  meta["source"] = COMUNI_SOURCE;
  meta["version"] = CODICE_FISCALE_JS_VERSION;
  meta["license"] = COMUNI_LICENSE;
  meta["tarball"] = tarball_url;
  meta["count"] = records.size();
  core::Json rows = core::Json::array();
  for (const auto& r : records) rows.push_back(r.to_json());
  meta["comuni"] = std::move(rows);
  return meta;
}

void write_comuni_cache(const ComuneList& records, const fs::path& cache_file, const std::string& tarball_url) {
  std::string cache_text = comuni_cache_text(records);
  std::string meta_text = comuni_meta(records, tarball_url).dump(2, ' ', false) + "\n";
  core::AtomicFile cache(cache_file);
  core::AtomicFile meta(meta_json_path(cache_file));
  cache.write(cache_text);
  meta.write(meta_text);
  cache.flush();
  meta.flush();
  cache.commit();
  meta.commit();
}

}  // namespace vesk::extract
