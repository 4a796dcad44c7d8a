#include "truth/places.hpp"

#include "core/text.hpp"
#include "truth/detail.hpp"

#include <algorithm>
#include <cctype>
#include <set>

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

bool place_names_italy(std::string_view place) {
  static const std::set<std::string> ITALY = {
      "italy", "italia", "italie", "italien", "regno d italia", "regno ditalia", "kingdom of italy",
      // Regions, in Italian and in the English forms trees often use.
      "abruzzo", "abruzzi", "basilicata", "calabria", "campania", "emilia romagna", "friuli venezia giulia", "friuli",
      "lazio", "liguria", "lombardia", "lombardy", "marche", "molise", "piemonte", "piedmont", "puglia", "apulia",
      "sardegna", "sardinia", "sicilia", "sicily", "toscana", "tuscany", "trentino alto adige", "trentino",
      "umbria", "valle d aosta", "valle daosta", "aosta valley", "veneto"};
  for (const auto& part : place_parts(place)) {
    if (ITALY.count(fold_place_text(part))) return true;
  }
  return false;
}

ComuneIndex::ComuneIndex(std::vector<ComuneEntry> rows) : rows_(std::move(rows)) {
  for (size_t i = 0; i < rows_.size(); ++i) by_name_[fold_place_text(rows_[i].nome)].push_back(i);
}

PlaceVerdict ComuneIndex::judge(std::string_view place) const {
  PlaceVerdict verdict;
  verdict.italian = place_names_italy(place);
  std::vector<std::string> folded;
  for (const auto& part : place_parts(place)) {
    // "Calitri (AV)": the bracket gives the province.
    auto open = part.find('(');
    if (open == std::string::npos) {
      folded.push_back(fold_place_text(part));
      continue;
    }
    auto close = part.find(')', open);
    std::string bracket = part.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    folded.push_back(fold_place_text(part.substr(0, open)));
    if (!bracket.empty()) folded.push_back(fold_place_text(bracket));
  }
  for (size_t i = 0; i < folded.size(); ++i) {
    auto it = by_name_.find(folded[i]);
    if (it == by_name_.end()) continue;
    const std::vector<size_t>& rows = it->second;
    auto names_province = [&](size_t row) {
      std::string prov = fold_place_text(rows_[row].prov);
      for (size_t j = i + 1; j < folded.size(); ++j)
        if (folded[j] == prov) return true;
      return false;
    };
    // What follows the comune must keep the place in Italy.
    bool tail_italian = verdict.italian || i + 1 == folded.size() || by_name_.count(folded.back()) ||
                        std::any_of(rows.begin(), rows.end(), names_province);
    if (!tail_italian) continue;
    verdict.italian = true;
    std::vector<size_t> pick;
    for (size_t row : rows)
      if (names_province(row)) pick.push_back(row);
    if (pick.empty()) pick = rows;
    std::vector<size_t> active;
    for (size_t row : pick)
      if (rows_[row].active) active.push_back(row);
    if (active.size() == 1) {
      verdict.comune = rows_[active.front()];
    } else if (active.empty() && pick.size() == 1) {
      verdict.comune = rows_[pick.front()];
    } else if (!active.empty() && std::all_of(active.begin(), active.end(), [&](size_t row) {
                 return rows_[row].prov == rows_[active.front()].prov;
               })) {
      // Several comuni share the name; one province is still enough to name the first.
      verdict.comune = rows_[active.front()];
    }
    return verdict;
  }
  return verdict;
}

ItalianPlaceTest ComuneIndex::italian_test() const {
  return [this](std::string_view place) { return judge(place).italian; };
}

}  // namespace vesk::truth
