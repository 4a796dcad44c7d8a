#pragma once

#include <string_view>

// The hosts of the public research sites the pointers lead to (always over https). Every host the kit
// links to is set here, in one place; the paths and query keys stay with the builders. A host changed
// here must stay covered by data/research_https_hosts.json, or the opener refuses its links.
namespace vesk::extract::sites {

inline constexpr std::string_view CENSUS_REPORTER = "censusreporter.org";
// The one-step genealogy search site (its links carry the word Orvane in their labels).
inline constexpr std::string_view ONESTEP = "stevemorse.org";
inline constexpr std::string_view ANTENATI = "antenati.cultura.gov.it";
inline constexpr std::string_view FAMILYSEARCH = "www.familysearch.org";
inline constexpr std::string_view FAMILYSEARCH_WIKI = "www.familysearch.org";
inline constexpr std::string_view NATI_IN_TRENTINO = "www.natitrentino.mondotrentino.net";
inline constexpr std::string_view FRIULI_IN_PRIN = "archiviodistatoudine.cultura.gov.it";
inline constexpr std::string_view CISEI = "www.ciseionline.it";
inline constexpr std::string_view COGNOMIX = "www.cognomix.it";
inline constexpr std::string_view ITALIAN_GENEALOGICAL_GROUP = "www.italiangen.org";
inline constexpr std::string_view ELLIS_ISLAND = "heritage.statueofliberty.org";
inline constexpr std::string_view USCIS = "www.uscis.gov";
inline constexpr std::string_view SSA = "www.ssa.gov";
inline constexpr std::string_view ALTREITALIE = "www.altreitalie.it";
inline constexpr std::string_view POSTER_COSENZA = "archiviodistatocosenza.cultura.gov.it";
inline constexpr std::string_view KIRCHENBUECHER_SUEDTIROL = "kirchenbuecher.provinz.bz.it";

}  // namespace vesk::extract::sites
