#include "citizenship/documents.hpp"
#include "citizenship/json_fields.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "truth/gedcom_date.hpp"

#include <algorithm>

namespace vesk::citizenship {

namespace {

using json_fields::member;
using json_fields::text;

std::vector<std::string> folded_list(const core::Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(truth::fold_place_text(item.get<std::string>()));
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A part in parentheses ("Calitri (AV)") names the province: keep both sides as parts.
std::vector<std::string> folded_parts(std::string_view place) {
  std::vector<std::string> out;
  for (const auto& part : truth::place_parts(place)) {
    std::string piece = part;
    size_t open = piece.find('(');
    size_t close = piece.find(')', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      out.push_back(truth::fold_place_text(piece.substr(0, open)));
      out.push_back(truth::fold_place_text(piece.substr(open + 1, close - open - 1)));
    } else {
      out.push_back(truth::fold_place_text(piece));
    }
  }
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

}  // namespace

std::string CatalogueEntry::localized(const core::Json& texts, std::string_view lang) {
  std::string wanted = text(texts, std::string(lang).c_str());
  return wanted.empty() ? text(texts, "en") : wanted;
}

DocumentCatalogue DocumentCatalogue::from_json(const core::Json& data) {
  if (!data.is_object()) throw core::InvalidValue("document catalogue: not a JSON object");
  DocumentCatalogue c;
  c.as_of_ = text(data, "as_of");
  if (c.as_of_.empty()) throw core::InvalidValue("document catalogue: no as_of date");
  if (member(data, "overdue_after_days").is_number_integer()) c.overdue_after_days_ = data["overdue_after_days"];
  for (const auto& d : member(data, "documents")) {
    CatalogueEntry e;
    e.doc_id = text(d, "doc_id");
    e.country = text(d, "country");
    e.kind = text(d, "kind");
    e.title = member(d, "title");
    e.issuing = member(d, "issuing");
    e.apostille_by = member(d, "apostille_by");
    e.apostille = member(d, "apostille") == true;
    e.translation = member(d, "translation") == true;
    if (member(d, "valid_months").is_number_integer()) e.valid_months = d["valid_months"].get<int>();
    e.note = text(d, "note");
    e.source = text(d, "source");
    e.confirmed = member(d, "confirmed") == true;
    if (e.doc_id.empty() || e.kind.empty() || e.source.empty()) {
      throw core::InvalidValue("document catalogue: an entry lacks doc_id, kind or source (" + e.doc_id + ")");
    }
    c.entries_.push_back(std::move(e));
  }
  for (const auto& k : member(data, "countries")) {
    c.countries_.push_back({text(k, "code"), member(k, "name"), folded_list(member(k, "names")),
                            folded_list(member(k, "subdivisions"))});
  }
  for (const auto& [alias, kind] : member(data, "kind_aliases").items()) {
    c.kind_aliases_.emplace_back(alias, core::json_as_text(kind));
  }
  for (const auto& [id, entry] : member(data, "legacy_ids").items()) {
    c.legacy_.push_back({id, {text(entry, "kind"), member(entry, "italian") == true}});
  }
  const core::Json& civil = member(data, "italian_civil_registration");
  if (member(civil, "default_from").is_number_integer()) c.default_from_ = civil["default_from"];
  for (const auto& a : member(civil, "areas")) {
    Area area{text(a, "area"), member(a, "from").is_number_integer() ? a["from"].get<int>() : c.default_from_,
              member(a, "confirmed") == true, folded_list(member(a, "regions")), {}};
    for (const auto& [code, name] : member(a, "provinces").items()) {
      area.provinces.emplace_back(code, truth::fold_place_text(core::json_as_text(name)));
    }
    c.areas_.push_back(std::move(area));
  }
  // Every kind needs its generic fallback, so that any country yields a certificate to look for.
  for (const char* kind : {"BIRTH", "MARRIAGE", "DEATH", "NATURALISATION"}) {
    if (!c.find(std::string("XX_") + kind)) {
      throw core::InvalidValue(std::string("document catalogue: no generic entry XX_") + kind);
    }
  }
  return c;
}

const DocumentCatalogue& DocumentCatalogue::shipped() {
  static const DocumentCatalogue catalogue =
      from_json(core::read_json_file(core::data_path(DOCUMENT_CATALOGUE_FILE)));
  return catalogue;
}

const CatalogueEntry* DocumentCatalogue::find(std::string_view doc_id) const {
  for (const auto& e : entries_) {
    if (e.doc_id == doc_id) return &e;
  }
  return nullptr;
}

const CatalogueEntry& DocumentCatalogue::entry_for(std::string_view country, std::string_view kind, bool none) const {
  const std::string suffix = std::string(kind == "NATURALISATION" && none ? "NO_" : "") + std::string(kind);
  if (!country.empty()) {
    if (const CatalogueEntry* e = find(std::string(country) + "_" + suffix)) return *e;
  }
  return *find("XX_" + suffix);
}

std::string DocumentCatalogue::country_of(std::string_view place) const {
  std::vector<std::string> parts = folded_parts(place);
  // The last part is the most general: a country named there wins over a town that shares a state's name.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    for (const auto& country : countries_) {
      if (contains(country.names, *it)) return country.code;
    }
  }
  if (truth::place_names_italy(place)) return "IT";
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    for (const auto& country : countries_) {
      if (contains(country.subdivisions, *it)) return country.code;
    }
  }
  return "";
}

std::string DocumentCatalogue::country_name(std::string_view code, std::string_view lang) const {
  for (const auto& country : countries_) {
    if (country.code == code) return CatalogueEntry::localized(country.name, lang);
  }
  return std::string(code);
}

std::optional<std::string> DocumentCatalogue::kind_of(std::string_view doc) const {
  std::string id = core::upper_ascii(core::trim(doc));
  for (const char* kind : {"BIRTH", "MARRIAGE", "DEATH", "NATURALISATION"}) {
    if (id == kind) return std::string(kind);
  }
  for (const auto& [alias, kind] : kind_aliases_) {
    if (id == alias) return kind;
  }
  if (const CatalogueEntry* e = find(id)) return e->kind;
  if (auto old = legacy(id)) return old->first;
  return std::nullopt;
}

std::optional<std::pair<std::string, bool>> DocumentCatalogue::legacy(std::string_view doc_id) const {
  for (const auto& [id, entry] : legacy_) {
    if (id == doc_id) return entry;
  }
  return std::nullopt;
}

CivilRegistration DocumentCatalogue::civil_registration(std::string_view place, std::string_view province) const {
  std::vector<std::string> parts = folded_parts(place);
  // The comuni list's province code is the surest sign; then a province named in the place; then a region.
  for (const auto& area : areas_) {
    for (const auto& [code, name] : area.provinces) {
      if (!province.empty() && code == province) return {area.from, area.area, area.confirmed};
    }
  }
  for (const auto& part : parts) {
    for (const auto& area : areas_) {
      for (const auto& [code, name] : area.provinces) {
        if (part == name || part == truth::fold_place_text(code)) return {area.from, area.area, area.confirmed};
      }
    }
  }
  for (const auto& part : parts) {
    for (const auto& area : areas_) {
      if (contains(area.regions, part)) return {area.from, area.area, area.confirmed};
    }
  }
  return {default_from_, "", false};
}

// ---- Documents per person ----

core::Json PersonDocument::to_json() const {
  core::Json j = core::Json::object();
  j["person"] = person;
  j["name"] = name;
  j["role"] = role;
  j["generation"] = generation;
  j["doc"] = kind;
  j["doc_id"] = doc_id;
  j["country"] = country;
  j["in_tree"] = in_tree;
  j["date"] = date;
  j["place"] = place;
  j["sources"] = sources;
  j["condition"] = condition;
  j["reasons"] = reasons;
  return j;
}

namespace {

// The country of an event: Italian when the line's test said so, else what the place names.
std::string event_country(const truth::LineEvent& e, const DocumentCatalogue& catalogue) {
  if (e.in_italy) return "IT";
  return catalogue.country_of(e.place);
}

PersonDocument base(const truth::LinePerson& p, const std::string& role, int generation, const std::string& kind) {
  PersonDocument d;
  d.person = p.xref;
  d.name = p.name;
  d.role = role;
  d.generation = generation;
  d.kind = kind;
  return d;
}

void from_event(PersonDocument& d, const std::optional<truth::LineEvent>& e) {
  if (!e) return;
  d.in_tree = true;
  d.date = e->date.text;
  d.place = e->place;
  d.sources = e->sources;
}

// Where an ancestor lived after leaving Italy, for the naturalisation search: the naturalisation's own place,
// else the country of the next generation's birth, else of the ancestor's death, else of the marriage.
std::string residence_country(const truth::LinePerson& p, const truth::LinePerson* child,
                              const DocumentCatalogue& catalogue, std::string& why) {
  auto foreign = [&](const std::optional<truth::LineEvent>& e, const char* what) -> std::string {
    if (!e || e->place.empty()) return "";
    std::string c = event_country(*e, catalogue);
    if (c.empty() || c == "IT") return "";
    why = what;
    return c;
  };
  if (p.naturalization) {
    if (std::string c = foreign(p.naturalization, "the naturalisation's place"); !c.empty()) return c;
  }
  if (child) {
    if (std::string c = foreign(child->birth, "the next generation's birth place"); !c.empty()) return c;
  }
  if (std::string c = foreign(p.death, "the death place"); !c.empty()) return c;
  return foreign(p.marriage, "the marriage place");
}

}  // namespace

std::vector<PersonDocument> documents_for_line(const truth::LineResult& line, const DocumentCatalogue& catalogue,
                                               const truth::ComuneIndex& index) {
  std::vector<PersonDocument> out;
  const long today = truth::today_yyyymmdd();
  for (size_t i = 0; i < line.people.size(); ++i) {
    const truth::LinePerson& p = line.people[i];
    const bool ancestor = line.italian_ancestor_found && i + 1 == line.people.size();
    const std::string role = i == 0 ? "applicant" : ancestor ? "italian_ancestor" : "line";
    const int generation = static_cast<int>(i);

    // Birth: by the country of birth; an Italian birth before civil registration began there needs the parish.
    PersonDocument birth = base(p, role, generation, "BIRTH");
    from_event(birth, p.birth);
    birth.country = p.birth ? event_country(*p.birth, catalogue) : "";
    if (p.born_in_italy) birth.country = "IT";
    birth.doc_id = catalogue.entry_for(birth.country, "BIRTH").doc_id;
    if (birth.country == "IT" && p.birth) {
      std::string province;
      truth::PlaceVerdict verdict = index.empty() ? truth::PlaceVerdict{} : index.judge(p.birth->place);
      if (verdict.comune) province = verdict.comune->prov;
      CivilRegistration civil = catalogue.civil_registration(p.birth->place, province);
      std::optional<int> latest = p.birth->date.latest_year();
      std::optional<int> earliest = p.birth->date.earliest_year();
      std::string where = civil.area.empty() ? "Italy (region not told by the place)" : civil.area;
      if (latest && *latest < civil.from) {
        if (const CatalogueEntry* baptism = catalogue.find("IT_BAPTISM")) birth.doc_id = baptism->doc_id;
        birth.reasons.push_back("born before civil registration began in " + where + " (" +
                                std::to_string(civil.from) + "): parish baptism record");
      } else if (earliest && *earliest < civil.from) {
        birth.reasons.push_back("the birth date may fall before civil registration began in " + where + " (" +
                                std::to_string(civil.from) + "): a baptism record may be needed");
      } else if (!earliest) {
        birth.reasons.push_back("no birth date: civil registration began in " + where + " in " +
                                std::to_string(civil.from));
      }
    }
    if (birth.country.empty()) birth.reasons.push_back("the birth place does not name a known country");
    out.push_back(std::move(birth));

    // Marriage: to the other parent of the next person down the line (the applicant's only when recorded).
    if (i > 0 || p.marriage) {
      PersonDocument marriage = base(p, role, generation, "MARRIAGE");
      from_event(marriage, p.marriage);
      marriage.country = p.marriage ? event_country(*p.marriage, catalogue) : "";
      marriage.doc_id = catalogue.entry_for(marriage.country, "MARRIAGE").doc_id;
      if (!p.marriage) marriage.reasons.push_back("no marriage in the tree");
      out.push_back(std::move(marriage));
    }

    // Naturalisation, or proof of none: for a person born in Italy, or one the tree shows naturalised.
    if (i > 0 && (p.born_in_italy || p.naturalization)) {
      PersonDocument nat = base(p, role, generation, "NATURALISATION");
      from_event(nat, p.naturalization);
      std::string why;
      nat.country = residence_country(p, &line.people[i - 1], catalogue, why);
      nat.doc_id = catalogue.entry_for(nat.country, "NATURALISATION", !p.naturalization).doc_id;
      if (!why.empty()) nat.reasons.push_back("country of residence from " + why);
      if (!p.naturalization) nat.reasons.push_back("no naturalisation in the tree: proof that none took place");
      out.push_back(std::move(nat));
    }

    // Death: of the ancestors the tree shows dead, or born long enough ago to be presumed so.
    if (i > 0) {
      PersonDocument death = base(p, role, generation, "DEATH");
      from_event(death, p.death);
      death.country = p.death ? event_country(*p.death, catalogue) : "";
      death.doc_id = catalogue.entry_for(death.country, "DEATH").doc_id;
      if (!p.death) {
        std::optional<int> born = p.birth ? p.birth->date.latest_year() : std::nullopt;
        if (!born || *born + 100 > today / 10000) death.condition = "if_deceased";
        death.reasons.push_back("no death in the tree");
      }
      out.push_back(std::move(death));
    }
  }
  return out;
}

}  // namespace vesk::citizenship
