#include "truth/places.hpp"

#include "core/text.hpp"
#include "truth/detail.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <unordered_map>

namespace vesk::truth {

std::string fold_place_text(std::string_view text) {
  std::string out;
  bool blank = false;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = core::next_code_point(text, pos);
    char ascii = 0;
    if (c < 0x80) {
      ascii = static_cast<char>(c);
    } else if (std::string_view base = detail::latin_base(c); !base.empty()) {
      if (blank) out += ' ';
      blank = false;
      out += base;
      continue;
    } else if (c == 0x2019 || c == 0x2018 || c == 0x60 || c == 0xB4) {
      continue;  // typographic apostrophes and accents written after a vowel
    } else if (core::is_unicode_space(c)) {
      ascii = ' ';
    } else {
      std::string kept;
      core::append_utf8(kept, c);
      out += core::lower_utf8(kept);
      blank = false;
      continue;
    }
    if (ascii == '\'') continue;
    if (ascii == ' ' || ascii == '\t' || ascii == '-' || ascii == '.') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ascii)));
  }
  return out;
}

std::vector<std::string> place_parts(std::string_view place) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= place.size()) {
    size_t comma = place.find(',', start);
    if (comma == std::string_view::npos) comma = place.size();
    std::string_view part = core::trim(place.substr(start, comma - start));
    if (!part.empty()) parts.emplace_back(part);
    start = comma + 1;
  }
  return parts;
}

namespace {

struct CountryName {
  const char* code;
  const char* name;  // how the plan names it
  std::vector<const char*> spellings;  // the country, then its states or provinces that trees name alone
};

// Spellings trees use for the countries Italians emigrated to, in English, Italian and the country's own
// language. A state or province is listed only where no Italian place shares its name.
const std::vector<CountryName>& countries() {
  static const std::vector<CountryName> TABLE = {
      {"IT", "Italy",
       {"italy", "italia", "italie", "italien", "regno d italia", "regno ditalia", "kingdom of italy", "abruzzo",
        "abruzzi", "basilicata", "calabria", "campania", "emilia romagna", "friuli venezia giulia", "friuli", "lazio",
        "liguria", "lombardia", "lombardy", "marche", "molise", "piemonte", "piedmont", "puglia", "apulia",
        "sardegna", "sardinia", "sicilia", "sicily", "toscana", "tuscany", "trentino alto adige", "trentino",
        "umbria", "valle d aosta", "valle daosta", "aosta valley", "veneto"}},
      {"US", "United States",
       {"usa", "u s a", "us", "u s", "united states", "united states of america", "stati uniti",
        "stati uniti d america", "stati uniti damerica", "america", "alabama", "alaska", "arizona", "arkansas",
        "california", "colorado", "connecticut", "delaware", "florida", "hawaii", "idaho", "illinois", "indiana",
        "iowa", "kansas", "kentucky", "louisiana", "maine", "maryland", "massachusetts", "michigan", "minnesota",
        "mississippi", "missouri", "montana", "nebraska", "nevada", "new hampshire", "new jersey", "new mexico",
        "new york", "north carolina", "north dakota", "ohio", "oklahoma", "oregon", "pennsylvania", "rhode island",
        "south carolina", "south dakota", "tennessee", "texas", "utah", "vermont", "virginia", "washington",
        "west virginia", "wisconsin", "wyoming", "district of columbia"}},
      {"BR", "Brazil",
       {"brazil", "brasil", "brasile", "bresil", "brasilien", "sao paulo", "rio grande do sul", "santa catarina",
        "parana", "minas gerais", "espirito santo", "rio de janeiro"}},
      {"AR", "Argentina",
       {"argentina", "republica argentina", "argentine", "argentinien", "buenos aires", "santa fe", "entre rios",
        "mendoza"}},
      {"CA", "Canada",
       {"canada", "ontario", "quebec", "british columbia", "alberta", "manitoba", "nova scotia", "new brunswick"}},
      {"AU", "Australia",
       {"australia", "new south wales", "queensland", "western australia", "south australia", "tasmania"}},
      {"GB", "United Kingdom",
       {"uk", "u k", "united kingdom", "great britain", "england", "scotland", "wales", "regno unito",
        "gran bretagna", "inghilterra", "scozia"}},
      {"UY", "Uruguay", {"uruguay"}},
      {"VE", "Venezuela", {"venezuela"}},
      {"CL", "Chile", {"chile", "cile"}},
      {"PE", "Peru", {"peru"}},
      {"MX", "Mexico", {"mexico", "messico"}},
      {"FR", "France", {"france", "francia", "frankreich"}},
      {"DE", "Germany", {"germany", "germania", "deutschland"}},
      {"CH", "Switzerland", {"switzerland", "svizzera", "schweiz", "suisse"}},
      {"BE", "Belgium", {"belgium", "belgio", "belgique"}},
      {"AT", "Austria", {"austria", "osterreich"}},
      {"LU", "Luxembourg", {"luxembourg", "lussemburgo"}},
      {"ZA", "South Africa", {"south africa", "sudafrica"}},
      {"SE", "Sweden", {"sweden", "svezia", "sverige"}},
  };
  return TABLE;
}

const std::unordered_map<std::string, const CountryName*>& country_by_spelling() {
  static const std::unordered_map<std::string, const CountryName*> MAP = [] {
    std::unordered_map<std::string, const CountryName*> map;
    for (const auto& country : countries())
      for (const char* spelling : country.spellings) map.emplace(fold_place_text(spelling), &country);
    return map;
  }();
  return MAP;
}

// The provinces, with the historical ones the comuni list still names on suppressed rows.
const std::unordered_map<std::string, std::string>& province_by_name() {
  static const std::unordered_map<std::string, std::string> MAP = [] {
    static const std::pair<const char*, const char*> NAMES[] = {
        {"AG", "Agrigento"}, {"AL", "Alessandria"}, {"AN", "Ancona"}, {"AO", "Aosta"}, {"AP", "Ascoli Piceno"},
        {"AQ", "L'Aquila"}, {"AR", "Arezzo"}, {"AT", "Asti"}, {"AV", "Avellino"}, {"BA", "Bari"},
        {"BG", "Bergamo"}, {"BI", "Biella"}, {"BL", "Belluno"}, {"BN", "Benevento"}, {"BO", "Bologna"},
        {"BR", "Brindisi"}, {"BS", "Brescia"}, {"BT", "Barletta-Andria-Trani"}, {"BZ", "Bolzano"}, {"BZ", "Bozen"},
        {"CA", "Cagliari"}, {"CB", "Campobasso"}, {"CE", "Caserta"}, {"CH", "Chieti"}, {"CL", "Caltanissetta"},
        {"CN", "Cuneo"}, {"CO", "Como"}, {"CR", "Cremona"}, {"CS", "Cosenza"}, {"CT", "Catania"},
        {"CZ", "Catanzaro"}, {"EN", "Enna"}, {"FC", "Forlì-Cesena"}, {"FE", "Ferrara"}, {"FG", "Foggia"},
        {"FI", "Firenze"}, {"FI", "Florence"}, {"FM", "Fermo"}, {"FR", "Frosinone"}, {"GE", "Genova"},
        {"GE", "Genoa"}, {"GO", "Gorizia"}, {"GR", "Grosseto"}, {"IM", "Imperia"}, {"IS", "Isernia"},
        {"KR", "Crotone"}, {"LC", "Lecco"}, {"LE", "Lecce"}, {"LI", "Livorno"}, {"LO", "Lodi"}, {"LT", "Latina"},
        {"LU", "Lucca"}, {"MB", "Monza e Brianza"}, {"MC", "Macerata"}, {"ME", "Messina"}, {"MI", "Milano"},
        {"MI", "Milan"}, {"MN", "Mantova"}, {"MN", "Mantua"}, {"MO", "Modena"}, {"MS", "Massa-Carrara"},
        {"MT", "Matera"}, {"NA", "Napoli"}, {"NA", "Naples"}, {"NO", "Novara"}, {"NU", "Nuoro"},
        {"OR", "Oristano"}, {"PA", "Palermo"}, {"PC", "Piacenza"}, {"PD", "Padova"}, {"PD", "Padua"},
        {"PE", "Pescara"}, {"PG", "Perugia"}, {"PI", "Pisa"}, {"PN", "Pordenone"}, {"PO", "Prato"},
        {"PR", "Parma"}, {"PT", "Pistoia"}, {"PU", "Pesaro e Urbino"}, {"PV", "Pavia"}, {"PZ", "Potenza"},
        {"RA", "Ravenna"}, {"RC", "Reggio Calabria"}, {"RC", "Reggio di Calabria"}, {"RE", "Reggio Emilia"},
        {"RE", "Reggio nell'Emilia"}, {"RG", "Ragusa"}, {"RI", "Rieti"}, {"RM", "Roma"}, {"RM", "Rome"},
        {"RN", "Rimini"}, {"RO", "Rovigo"}, {"SA", "Salerno"}, {"SI", "Siena"}, {"SO", "Sondrio"},
        {"SP", "La Spezia"}, {"SR", "Siracusa"}, {"SR", "Syracuse"}, {"SS", "Sassari"}, {"SU", "Sud Sardegna"},
        {"SV", "Savona"}, {"TA", "Taranto"}, {"TE", "Teramo"}, {"TN", "Trento"}, {"TO", "Torino"},
        {"TO", "Turin"}, {"TP", "Trapani"}, {"TR", "Terni"}, {"TS", "Trieste"}, {"TV", "Treviso"},
        {"UD", "Udine"}, {"VA", "Varese"}, {"VB", "Verbano-Cusio-Ossola"}, {"VC", "Vercelli"},
        {"VE", "Venezia"}, {"VE", "Venice"}, {"VI", "Vicenza"}, {"VR", "Verona"}, {"VT", "Viterbo"},
        {"VV", "Vibo Valentia"}, {"CI", "Carbonia-Iglesias"}, {"VS", "Medio Campidano"}, {"OG", "Ogliastra"},
        {"OT", "Olbia-Tempio"}};
    std::unordered_map<std::string, std::string> map;
    for (const auto& [code, name] : NAMES) {
      map.emplace(fold_place_text(name), code);
      map.emplace(fold_place_text(code), code);
    }
    return map;
  }();
  return MAP;
}

// "Provincia di Treviso", "Province of Treviso", "Prov. Treviso" -> "treviso" (folded).
std::string without_province_word(const std::string& folded) {
  for (const char* prefix : {"provincia di ", "province of ", "provincia ", "province ", "prov di ", "prov "}) {
    if (folded.rfind(prefix, 0) == 0) return folded.substr(std::string_view(prefix).size());
  }
  return folded;
}

// The words that introduce a frazione or a locality before or after its comune.
const char* const FRAZIONE_OF[] = {"frazione di ", "fraz di ", "fraz of ", "frazione of ", "fraction of ",
                                   "hamlet of ", "localita di ", "loc di "};
const char* const FRAZIONE_WORD[] = {"frazione ", "fraz ", "localita ", "loc ", "borgata ", "contrada "};

std::string strip_prefix(const std::string& folded, const char* const* prefixes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string_view prefix = prefixes[i];
    if (folded.size() > prefix.size() && folded.rfind(prefix, 0) == 0) return folded.substr(prefix.size());
  }
  return {};
}

// The original words of a part after a number of folded words: the frazione is shown as the tree writes it.
std::string original_words(std::string_view part, size_t skip_words, size_t keep_words) {
  std::vector<std::string_view> words = core::words(part);
  std::string out;
  for (size_t i = skip_words; i < words.size() && i < skip_words + keep_words; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

size_t word_count(std::string_view folded) {
  return folded.empty() ? 0 : static_cast<size_t>(std::count(folded.begin(), folded.end(), ' ')) + 1;
}

}  // namespace

PlaceCountry place_country(std::string_view place) {
  std::vector<std::string> parts = place_parts(place);
  const auto& spellings = country_by_spelling();
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    std::string folded = fold_place_text(*it);
    // "(USA)" or "Pittsburgh PA USA": a country may close a part.
    if (auto open = it->find('('); open != std::string::npos) {
      std::string inner = fold_place_text(it->substr(open + 1, it->find(')', open) - open - 1));
      if (auto hit = spellings.find(inner); hit != spellings.end()) return {hit->second->code, hit->second->name};
      folded = fold_place_text(it->substr(0, open));
    }
    if (auto hit = spellings.find(folded); hit != spellings.end()) return {hit->second->code, hit->second->name};
    for (const char* tail : {"usa", "brazil", "brasil", "argentina", "canada", "australia", "italy", "italia"}) {
      std::string suffix = std::string(" ") + tail;
      if (folded.size() > suffix.size() && folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const CountryName* c = spellings.at(tail);
        return {c->code, c->name};
      }
    }
  }
  return {};
}

bool place_names_italy(std::string_view place) { return place_country(place).code == "IT"; }

std::string province_code(std::string_view text) {
  std::string folded = without_province_word(fold_place_text(text));
  auto it = province_by_name().find(folded);
  return it == province_by_name().end() ? std::string() : it->second;
}

std::string PlaceVerdict::reading() const {
  if (abroad()) return "abroad: " + country_name + " (no Italian register)";
  if (!comune) return italian ? "in Italy, comune not identified" : "comune not identified";
  std::string out = "comune " + comune->nome;
  if (!comune->prov.empty()) out += " (" + comune->prov + ")";
  if (!frazione.empty()) out += ", frazione " + frazione;
  if (!former_name.empty()) out += ", formerly " + former_name;
  if (pinned) out += " \u2014 set by the operator";
  return out;
}

ComuneIndex::ComuneIndex(std::vector<ComuneEntry> rows) : rows_(std::move(rows)) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Foreign states sit in the list under province EE (codes Z...): they are countries, never comuni.
    if (rows_[i].prov == "EE") {
      foreign_.emplace(fold_place_text(rows_[i].nome), rows_[i]);
      continue;
    }
    by_name_[fold_place_text(rows_[i].nome)].push_back(i);
    by_cc_[rows_[i].cc].push_back(i);
  }
}

void ComuneIndex::pin(std::string_view place_text, ComuneEntry comune) {
  pins_[fold_place_text(place_text)] = std::move(comune);
}

std::vector<ComuneEntry> ComuneIndex::comuni_named(std::string_view name) const {
  std::vector<ComuneEntry> out;
  auto it = by_name_.find(fold_place_text(name));
  if (it == by_name_.end()) return out;
  for (size_t row : it->second) out.push_back(rows_[row]);
  return out;
}

// The comune a part of a place names, read as a researcher reads "X di Y", "frazione X" or "X (Y)".
std::optional<ComuneIndex::Found> ComuneIndex::find_in_part(const std::string& part) const {
  std::string folded = fold_place_text(part);
  if (folded.empty()) return std::nullopt;
  if (auto it = by_name_.find(folded); it != by_name_.end()) return Found{it->second, {}};
  // "Rai di San Polo di Piave": a village named with its comune; the longest comune name that ends the part.
  size_t skipped = 0;
  for (size_t at = folded.find(' '); at != std::string::npos; at = folded.find(' ', at + 1)) {
    ++skipped;
    std::string_view rest = std::string_view(folded).substr(at + 1);
    for (std::string_view joiner : {"di ", "de ", "d ", "del ", "della "}) {
      if (rest.rfind(joiner, 0) != 0) continue;
      std::string name(rest.substr(joiner.size()));
      if (auto it = by_name_.find(name); it != by_name_.end()) {
        return Found{it->second, original_words(part, 0, skipped)};
      }
    }
  }
  return std::nullopt;
}

PlaceVerdict ComuneIndex::judge(std::string_view place) const {
  PlaceVerdict verdict;
  std::vector<std::string> parts = place_parts(place);
  // The operator's word wins over every reading: a pin of the whole text, or of one of its parts.
  if (!pins_.empty()) {
    std::vector<std::string> texts = {std::string(core::trim(place))};
    texts.insert(texts.end(), parts.begin(), parts.end());
    for (const auto& text : texts) {
      auto pin = pins_.find(fold_place_text(text));
      if (pin == pins_.end()) continue;
      verdict.italian = true;
      verdict.pinned = true;
      verdict.country = "IT";
      verdict.country_name = "Italy";
      verdict.comune = pin->second;
      std::string head = parts.empty() ? text : parts.front();
      if (fold_place_text(pin->second.nome) != fold_place_text(head)) verdict.frazione = head;
      return verdict;
    }
  }
  PlaceCountry country = place_country(place);
  // A state of the comuni list's EE rows ("BRASILE", "STATI UNITI D'AMERICA") names a country too.
  if (country.code.empty()) {
    for (auto it = parts.rbegin(); it != parts.rend() && country.code.empty(); ++it) {
      if (auto hit = foreign_.find(fold_place_text(*it)); hit != foreign_.end()) country = {hit->second.cc, hit->second.nome};
    }
  }
  verdict.country = country.code;
  verdict.country_name = country.name;
  if (verdict.abroad()) return verdict;  // a town abroad may share a comune's name: never Italian
  verdict.italian = country.code == "IT";

  // The parts, brackets split off: "Calitri (AV)" gives a province, "Biancade (Roncade)" a comune.
  struct Part {
    std::string text;     // as written
    std::string folded;
    std::string province;  // the province code this part names, if any
  };
  std::vector<Part> read;
  for (const auto& raw : parts) {
    auto open = raw.find('(');
    std::string head = open == std::string::npos ? raw : std::string(core::trim(raw.substr(0, open)));
    std::string bracket;
    if (open != std::string::npos) {
      auto close = raw.find(')', open);
      bracket = std::string(core::trim(raw.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
    }
    if (!bracket.empty() && province_code(bracket).empty() && !head.empty() && find_in_part(bracket) &&
        !by_name_.count(fold_place_text(head))) {
      // "Frazione (Comune)": the bracket is the comune.
      read.push_back({"frazione " + head, "frazione " + fold_place_text(head), ""});
      read.push_back({bracket, fold_place_text(bracket), ""});
      continue;
    }
    if (!head.empty()) read.push_back({head, fold_place_text(head), province_code(head)});
    if (!bracket.empty()) read.push_back({bracket, fold_place_text(bracket), province_code(bracket)});
  }

  std::string pending_frazione;  // "frazione X" waits for its comune in the next part
  for (size_t i = 0; i < read.size(); ++i) {
    const Part& part = read[i];
    std::string text = part.text;
    std::string frazione;
    if (std::string rest = strip_prefix(part.folded, FRAZIONE_OF, std::size(FRAZIONE_OF)); !rest.empty()) {
      // "X, fraz. of Y": the comune is named here, the frazione before it.
      text = original_words(part.text, word_count(part.folded) - word_count(rest), 99);
      if (i > 0) frazione = read[i - 1].text;
    } else if (std::string name = strip_prefix(part.folded, FRAZIONE_WORD, std::size(FRAZIONE_WORD)); !name.empty()) {
      pending_frazione = original_words(part.text, word_count(part.folded) - word_count(name), 99);
      continue;
    }
    std::optional<Found> found = find_in_part(text);
    if (!found) continue;
    if (found->frazione.empty()) found->frazione = !frazione.empty() ? frazione : pending_frazione;

    // What follows the comune must keep the place in Italy.
    auto names_province = [&](size_t row) {
      for (size_t j = i + 1; j < read.size(); ++j)
        if (!read[j].province.empty() && read[j].province == rows_[row].prov) return true;
      return false;
    };
    const std::vector<size_t>& rows = found->rows;
    bool tail_italian = verdict.italian || i + 1 == read.size() || by_name_.count(read.back().folded) ||
                        !read.back().province.empty() || std::any_of(rows.begin(), rows.end(), names_province);
    if (!tail_italian) continue;
    verdict.italian = true;
    verdict.country = "IT";
    verdict.country_name = "Italy";
    verdict.frazione = found->frazione;
    std::vector<size_t> pick;
    for (size_t row : rows)
      if (names_province(row)) pick.push_back(row);
    if (pick.empty()) pick = rows;
    std::vector<size_t> active;
    for (size_t row : pick)
      if (rows_[row].active) active.push_back(row);
    std::optional<size_t> chosen;
    if (active.size() == 1) {
      chosen = active.front();
    } else if (active.empty() && pick.size() == 1) {
      chosen = pick.front();
    } else if (!active.empty() && std::all_of(active.begin(), active.end(), [&](size_t row) {
                 return rows_[row].prov == rows_[active.front()].prov;
               })) {
      // Several comuni share the name; one province is still enough to name the first.
      chosen = active.front();
    }
    if (chosen) {
      verdict.comune = rows_[*chosen];
      // An old name the list still carries under the same code gives way to today's name.
      if (!verdict.comune->active) {
        for (size_t row : by_cc_.at(verdict.comune->cc)) {
          if (rows_[row].active) {
            verdict.former_name = verdict.comune->nome;
            verdict.comune = rows_[row];
            break;
          }
        }
      }
    }
    return verdict;
  }
  if (verdict.italian) {
    verdict.country = "IT";
    verdict.country_name = "Italy";
  }
  return verdict;
}

ItalianPlaceTest ComuneIndex::italian_test() const {
  return [this](std::string_view place) { return judge(place).italian; };
}

}  // namespace vesk::truth
