#include "extract/extract.hpp"

#include "core/text.hpp"
#include "extract/detail.hpp"
#include "extract/sites.hpp"

#include <algorithm>

namespace vesk::extract {

namespace {

using detail::https_url;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static const char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 0x0F];
}

std::string form_value(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string lang_code(std::string_view lang) {
  std::string code = detail::ascii_lower(core::trim_unicode(lang));
  return code.empty() ? "en" : code;
}

std::string year_text(const std::optional<int>& year) { return year ? std::to_string(*year) : std::string(); }

std::string last_word(std::string_view name) {
  std::string_view trimmed = core::trim_unicode(name);
  size_t blank = trimmed.find_last_of(" \t");
  return std::string(blank == std::string_view::npos ? trimmed : trimmed.substr(blank + 1));
}

}  // namespace

std::string path_encode(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') {
      out += ch;
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_value(key);
    out += '=';
    out += form_value(value);
  }
  return out;
}

std::string census_reporter_home() { return https_url(sites::CENSUS_REPORTER, "/"); }

std::string census_reporter_search(std::string_view query) {
  return https_url(sites::CENSUS_REPORTER, "/locate/?geoq=" + path_encode(core::trim_unicode(query)));
}

std::string census_reporter_table(std::string_view table, std::string_view geo_ids) {
  std::vector<std::pair<std::string, std::string>> query = {{"table", std::string(table)}};
  if (!geo_ids.empty()) query.emplace_back("geo_ids", std::string(geo_ids));
  return https_url(sites::CENSUS_REPORTER, "/data/table/?" + form_encode(query));
}

std::string onestep_home() { return https_url(sites::ONESTEP, "/"); }
std::string onestep_ellis_island() { return https_url(sites::ONESTEP, "/ellis2/ellisgold.html"); }
std::string onestep_census_tools() { return https_url(sites::ONESTEP, "/census/"); }

std::string onestep_ed_pointer(std::optional<int> year, std::string_view state) {
  std::vector<std::string> parts;
  if (year) parts.push_back("year=" + std::to_string(*year));
  std::string_view st = core::trim_unicode(state);
  if (!st.empty()) parts.push_back("state=" + std::string(st));
  std::string path = "/census/";
  for (size_t i = 0; i < parts.size(); ++i) path += (i == 0 ? "#" : ",") + parts[i];
  return https_url(sites::ONESTEP, path);
}

std::string antenati_home(std::string_view lang) {
  return https_url(sites::ANTENATI, "/?lang=" + path_encode(lang_code(lang)));
}

std::string antenati_fulltext_search(std::string_view query, std::string_view lang) {
  std::string_view q = core::trim_unicode(query);
  if (q.empty()) return antenati_home(lang);
  return https_url(sites::ANTENATI, "/?lang=" + path_encode(lang) + "#/search?q=" + path_encode(q));
}

std::string antenati_registry_search(std::string_view place, std::string_view tipologia, std::string_view year,
                                     std::string_view lang) {
  std::string_view where = core::trim_unicode(place);
  if (where.empty()) return antenati_home(lang);
  std::string kind(core::trim_unicode(tipologia));
  if (std::find(ANTENATI_TIPOLOGIE.begin(), ANTENATI_TIPOLOGIE.end(), kind) == ANTENATI_TIPOLOGIE.end()) kind = "Nati";
  std::vector<std::pair<std::string, std::string>> query = {
      {"localita", std::string(where)}, {"tipologia", kind}, {"lang", std::string(lang)}};
  std::string_view anno = core::trim_unicode(year);
  if (!anno.empty()) query.emplace_back("anno", std::string(anno));
  return https_url(sites::ANTENATI, "/search-registry/?" + form_encode(query));
}

std::string antenati_nominative_search(std::string_view cognome, std::string_view nome, std::string_view lang) {
  std::string_view surname = core::trim_unicode(cognome);
  std::string_view given = core::trim_unicode(nome);
  if (surname.empty() && given.empty()) return antenati_home(lang);
  std::vector<std::pair<std::string, std::string>> query = {{"lang", std::string(lang)}};
  if (!surname.empty()) query.emplace_back("cognome", std::string(surname));
  if (!given.empty()) query.emplace_back("nome", std::string(given));
  return https_url(sites::ANTENATI, "/search-nominative/?" + form_encode(query));
}

std::string familysearch_person_search(std::string_view surname, std::string_view given, std::string_view place,
                                       std::string_view birth_year) {
  std::vector<std::pair<std::string, std::string>> query = {{"count", "20"}};
  if (auto v = core::trim_unicode(surname); !v.empty()) query.emplace_back("q.surname", std::string(v));
  if (auto v = core::trim_unicode(given); !v.empty()) query.emplace_back("q.givenName", std::string(v));
  if (auto v = core::trim_unicode(place); !v.empty()) query.emplace_back("q.birthLikePlace", std::string(v));
  if (auto v = core::trim_unicode(birth_year); !v.empty()) {
    query.emplace_back("q.birthLikeDate.from", std::string(v));
    query.emplace_back("q.birthLikeDate.to", std::string(v));
  }
  if (query.size() == 1) return familysearch_italy_records();
  return https_url(sites::FAMILYSEARCH, "/search/record/results?" + form_encode(query));
}

std::string familysearch_catalog_place(std::string_view place) {
  std::string_view where = core::trim_unicode(place);
  if (where.empty()) return familysearch_italy_records();
  return https_url(sites::FAMILYSEARCH, "/search/catalog/results?count=20&query=%2Bplace%3A" + path_encode(where));
}

std::string familysearch_italy_records() {
  return https_url(sites::FAMILYSEARCH_WIKI, "/en/wiki/Italy_Online_Genealogy_Records");
}

std::string familysearch_wwi_draft_records() {
  return https_url(sites::FAMILYSEARCH_WIKI, "/en/wiki/United_States_World_War_I_Draft_Records");
}

std::string nati_in_trentino() { return https_url(sites::NATI_IN_TRENTINO, "/"); }
std::string friuli_in_prin() { return https_url(sites::FRIULI_IN_PRIN, "/home/friuli-in-prin"); }
std::string cisei_emigranti() { return https_url(sites::CISEI, "/portomondo/default.asp"); }
std::string cognomix_home() { return https_url(sites::COGNOMIX, "/"); }

std::string cognomix_surname(std::string_view surname) {
  std::string_view s = core::trim_unicode(surname);
  if (s.empty()) return cognomix_home();
  return https_url(sites::COGNOMIX, "/map/italia/" + path_encode(s));
}

std::string igg_nyc_databases() { return https_url(sites::ITALIAN_GENEALOGICAL_GROUP, "/databases/search/"); }
std::string ellis_passenger_search() { return https_url(sites::ELLIS_ISLAND, "/discover/heritagesearch/"); }
std::string uscis_genealogy() { return https_url(sites::USCIS, "/records/genealogy"); }
std::string ssa_foia_ss5() { return https_url(sites::SSA, "/foia/request.html"); }
std::string altreitalie_find_roots() {
  return https_url(sites::ALTREITALIE, "/tools/find_your_roots/find_your_roots.kl");
}
std::string poster_cosenza() { return https_url(sites::POSTER_COSENZA, "/"); }
std::string kirchenbuecher_suedtirol() { return https_url(sites::KIRCHENBUECHER_SUEDTIROL, "/"); }

core::Json OpenUrl::to_json() const {
  core::Json j = core::Json::object();
  j["label"] = label;
  j["url"] = url;
  j["ladder"] = ladder;
  return j;
}

std::vector<OpenUrl> open_urls_for_hint(const PersonHint& hint) {
  std::string place = hint.comune_suggestion && !hint.comune_suggestion->empty() ? *hint.comune_suggestion : hint.place;
  std::string surname = !hint.surname.empty() ? hint.surname : last_word(hint.name);
  const std::string& given = hint.given;
  std::string year = year_text(hint.birth_year);

  std::vector<std::string> terms;
  for (const std::string* part : {&surname, &place, &year})
    if (!part->empty()) terms.push_back(*part);
  std::string fulltext;
  for (size_t i = 0; i < terms.size(); ++i) fulltext += (i ? " " : "") + terms[i];
  if (fulltext.empty()) fulltext = hint.name;

  std::vector<OpenUrl> urls;
  if (!place.empty()) {
    urls.push_back({"Antenati registry — Nati (primary)", antenati_registry_search(place, "Nati", year, "it"),
                    "stato_civile"});
    urls.push_back({"Antenati registry — Matrimoni", antenati_registry_search(place, "Matrimoni", year, "it"),
                    "stato_civile"});
    urls.push_back({"Antenati registry — Morti", antenati_registry_search(place, "Morti", year, "it"), "stato_civile"});
    urls.push_back({"Antenati fulltext (fallback)", antenati_fulltext_search(fulltext, "en"), "stato_civile"});
  } else if (!surname.empty()) {
    urls.push_back({"Antenati fulltext (no comune yet)", antenati_fulltext_search(fulltext), "stato_civile"});
  }
  if (!surname.empty()) {
    urls.push_back({"Antenati nominative (rapid-pass / low yield)", antenati_nominative_search(surname, given),
                    "stato_civile_nominative"});
  }
  urls.push_back({"FamilySearch person search", familysearch_person_search(surname, given, place, year), "civil_index"});
  if (!place.empty()) urls.push_back({"FamilySearch catalog (place)", familysearch_catalog_place(place), "catalog"});
  if (!surname.empty()) urls.push_back({"Cognomix surname map", cognomix_surname(surname), "onomastic_prior"});
  urls.push_back({"Orvane Ellis One-Step (gold)", onestep_ellis_island(), "us_passenger"});
  urls.push_back({"Ellis Island passenger search", ellis_passenger_search(), "us_passenger"});
  urls.push_back({"WWI draft cards (FamilySearch wiki)", familysearch_wwi_draft_records(), "us_draft"});
  urls.push_back({"SSA FOIA (SS-5) — hometown reveal", ssa_foia_ss5(), "us_ss5"});
  urls.push_back({"USCIS Genealogy", uscis_genealogy(), "us_naturalization"});
  urls.push_back({"IGG NYC indexes", igg_nyc_databases(), "us_vitals"});
  return urls;
}

}  // namespace vesk::extract
