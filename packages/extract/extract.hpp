#pragma once

#include "core/json.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::extract {

namespace fs = std::filesystem;

// ---- Comune lookup (lookup only: nothing here computes or decodes a fiscal code) ----

inline constexpr const char* CODICE_FISCALE_JS_VERSION = "2.3.23";
// Path of the pinned tarball on the npm registry; the registry host is a setting (VESK_NPM_REGISTRY).
inline constexpr const char* CODICE_FISCALE_JS_TARBALL = "/codice-fiscale-js/-/codice-fiscale-js-2.3.23.tgz";
// The integrity value the registry publishes for that tarball; a download must hash to it.
inline constexpr const char* CODICE_FISCALE_JS_INTEGRITY =
    "sha512-pkbvPqRF4c+wMiHj+YnoMiktN7tYYBfBhRKRQhE74TLeBPQn9uD8y2Nl6b2tld5MenAbxjSyfuwR4TFr3fYeRg==";
inline constexpr const char* COMUNI_SOURCE = "codice-fiscale-js";
inline constexpr const char* COMUNI_LICENSE = "CC-BY-SA-4.0";
// The last fallback, relative to the packages folder.
inline constexpr const char* SYNTHETIC_COMUNI = "extract/data/synthetic_comuni.json";

// One row of the comuni list; data order matters for tie-breaks.
struct ComuneRecord {
  std::string cc;    // cadastral (Belfiore) code, e.g. A001
  std::string prov;  // province code as the list gives it
  std::string nome;  // official name as the list gives it
  bool active = false;

  // Return {"cc", "prov", "nome", "active"} in this order.
  core::Json to_json() const;
  bool operator==(const ComuneRecord&) const = default;
};

using ComuneList = std::vector<ComuneRecord>;

enum class Synthetic { allowed, refused };
enum class Prefer { active, first };
enum class ComuneState { any, active, suppressed };

// Return the comparison key of a comune or province name: trimmed, accented vowels as vowel + apostrophe, upper case.
std::string normalize_comune_name(std::string_view text);

// Return VESK_COMUNI_CACHE when set and non-empty, else .cache/comuni under the installation root.
fs::path cache_dir();

// Return the cache file lista-comuni-<version>.json in the cache folder.
fs::path cached_json_path();

// Return the meta file beside a cache file (its last .json replaced by .meta.json).
fs::path meta_json_path(const fs::path& cache_file);

// Parse the upstream list (JS rows) or a JSON array of rows; throw InvalidValue when no row is found.
ComuneList parse_lista_comuni_js(std::string_view text);

// Load the explicit file, else the cache file, else (when allowed) the synthetic fixture; NotFound when none exists.
ComuneList load_comuni(const std::optional<fs::path>& path = std::nullopt, Synthetic synthetic = Synthetic::allowed);

// Return the rows load_comuni() finds, or no rows when the data is missing or unusable: a reader of places
// then falls back to what the place text itself says.
ComuneList load_comuni_if_usable(Synthetic synthetic = Synthetic::allowed);

// Return the row with this code (the first active one when preferred); NotFound when there is none.
// Without a record list, the rows are loaded anew for this call (as for every lookup below).
ComuneRecord lookup_by_cc(std::string_view cc, const ComuneList* records = nullptr, Prefer prefer = Prefer::active);

// Return every row whose normalised name (and province, when given) matches, in data order.
ComuneList lookup_by_name(std::string_view name, const std::optional<std::string>& prov = std::nullopt,
                          const ComuneList* records = nullptr, ComuneState state = ComuneState::any);

// Return the one comune a name (or a code) designates; NotFound when there is none or no unique one.
ComuneRecord resolve_comune(std::string_view name, const std::optional<std::string>& prov = std::nullopt,
                            const ComuneList* records = nullptr);

// Return the suppressed rows in data order, filtered by normalised name when one is given.
ComuneList list_soppressi(const ComuneList* records = nullptr, const std::optional<std::string>& name = std::nullopt);

// Return the cache file's text: the rows pretty-printed with zero indentation, UTF-8 as is, trailing newline.
std::string comuni_cache_text(const ComuneList& records);

// Return the meta object written beside the cache file.
core::Json comuni_meta(const ComuneList& records, const std::string& tarball_url);

// Write the cache file and then its meta file, each atomically; both are prepared before either is replaced.
void write_comuni_cache(const ComuneList& records, const fs::path& cache_file, const std::string& tarball_url);

// ---- Comune download (library vesk_extract_fetch: links libarchive, used only by the fetch_comuni tool) ----

// Default wait for the whole download, in seconds.
inline constexpr double FETCH_TIMEOUT_SECONDS = 60;

// Return the registry base URL: VESK_NPM_REGISTRY when set and non-empty, else what `npm config get registry` says.
std::string npm_registry_base();

// Return the pinned tarball's URL on the configured registry.
std::string pinned_tarball_url();

// Return "sha512-" and the base64 SHA-512 of the bytes (the form npm publishes as integrity).
std::string sha512_integrity(std::string_view bytes);

// Return the text of the first regular member of a gzip tar whose name ends in lista-comuni.js.
std::string lista_comuni_from_tarball(std::string_view tarball, const std::string& url);

// Download the pinned tarball, check its integrity, parse the list and write the cache and meta files;
// return the cache file's path. An existing cache is left untouched by any failure.
fs::path fetch_pinned_comuni(const std::optional<fs::path>& destination = std::nullopt,
                             const std::optional<std::string>& tarball_url = std::nullopt,
                             double timeout_seconds = FETCH_TIMEOUT_SECONDS);

// ---- Research hints from intake text ----

inline constexpr const char* TENTATIVE = "TENTATIVE";
inline constexpr const char* DEFAULT_SOURCE_NOTE = "intake text";
inline constexpr size_t MAX_HINT_PEOPLE = 5;

// One tentative research subject; never truth.
struct PersonHint {
  std::string name;
  std::string surname{};
  std::string given{};
  std::string place{};
  std::optional<std::string> comune_suggestion{};
  std::optional<int> birth_year{};
  std::optional<std::string> birth_date{};  // YYYY-MM-DD
  std::string source_note{};
  std::string confidence = TENTATIVE;

  core::Json to_json() const;
};

struct IntakeHintBundle {
  std::vector<PersonHint> people{};
  std::vector<std::string> raw_places{};  // distinct without regard to case
  std::vector<int> raw_years{};

  core::Json to_json() const;
};

// Parse one intake text into tentative hints; never fails. Without a record list the comune
// suggestion loads the comuni data itself and falls back to the raw place text.
IntakeHintBundle parse_intake_text(std::string_view text, const std::optional<std::string>& source_note = std::nullopt,
                                   const ComuneList* comuni = nullptr);

// A name split into given names and surname, the surname keeping its particles ("Maria De Bortoli" ->
// {"Maria", "De Bortoli"}; "Gino Dalla Libera" -> {"Gino", "Dalla Libera"}). A single word is a given name.
struct NameParts {
  std::string given;
  std::string surname;
};
NameParts split_person_name(std::string_view name);

// The labelled one-line note form ("Subject: Maria Rossi / Born: 12 March 1901 / Comune: Calitri (AV)") as
// one labelled line per field; other text is returned as it is.
std::string split_labelled_line(std::string_view text);

// Merge bundles in order: the first occurrence of a year, place or person name wins.
IntakeHintBundle merge_hint_bundles(const std::vector<IntakeHintBundle>& bundles);

// Return the official name of the comune the place's text before its first comma names, else that text trimmed.
std::string comune_soft_suggestion(std::string_view place, const ComuneList* comuni = nullptr);

// Return the bytes as UTF-8 with every undecodable byte replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Return a text file's content decoded leniently, or nothing when it cannot be read.
std::optional<std::string> read_intake_text(const fs::path& path);

// ---- Name frequency priors ----

inline constexpr const char* SYNTHETIC_NAME_FREQS = "extract/data/synthetic_name_freqs.json";
inline constexpr const char* NAME_PRIOR_NOTE = "soft prior only — never auto-merge into GEDCOM; human gate required";

struct NamePrior {
  std::string name;
  std::optional<std::string> gender;
  std::optional<int> year;
  long long raw_count = 0;
  double score = 0.0;
  std::string note = NAME_PRIOR_NOTE;

  core::Json to_json() const;
};

// Return the sex key: M for m/boy/male, F for f/girl/female, anything else upper-cased; none stays none.
std::optional<std::string> normalize_sex(const std::optional<std::string>& sex);

// Read a frequency table (default: the synthetic one); throw InvalidValue unless it is a JSON object.
core::Json load_name_freqs(const std::optional<fs::path>& path = std::nullopt);

// Score how common a given name was in scope, relative to the most common name there.
NamePrior name_frequency_score(std::string_view name, std::optional<int> year = std::nullopt,
                               const std::optional<std::string>& sex = std::nullopt, const core::Json* table = nullptr);

// ---- Research pointers ----

// Percent-encode every byte except ASCII letters, digits and _ . - ~ / (a blank becomes %20).
std::string path_encode(std::string_view value);

// Encode key=value pairs joined by &: as path_encode, but / is encoded too and a blank becomes +.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

inline const std::array<std::string, 3> ANTENATI_TIPOLOGIE = {"Nati", "Matrimoni", "Morti"};

// The builders fetch nothing and never fail: empty inputs fall back to a landing page or hub.
// A year is passed as text; blank means unknown.
std::string census_reporter_home();
std::string census_reporter_search(std::string_view query);
std::string census_reporter_table(std::string_view table = "B01001", std::string_view geo_ids = {});
std::string onestep_home();
std::string onestep_ellis_island();
std::string onestep_census_tools();
std::string onestep_ed_pointer(std::optional<int> year = std::nullopt, std::string_view state = {});
std::string antenati_home(std::string_view lang = "en");
std::string antenati_fulltext_search(std::string_view query, std::string_view lang = "en");
std::string antenati_registry_search(std::string_view place, std::string_view tipologia = "Nati",
                                     std::string_view year = {}, std::string_view lang = "it");
std::string antenati_nominative_search(std::string_view cognome, std::string_view nome = {},
                                       std::string_view lang = "it");
std::string familysearch_person_search(std::string_view surname, std::string_view given = {},
                                       std::string_view place = {}, std::string_view birth_year = {});
std::string familysearch_catalog_place(std::string_view place);
std::string familysearch_italy_records();
std::string familysearch_wwi_draft_records();
std::string nati_in_trentino();
std::string friuli_in_prin();
std::string cisei_emigranti();
std::string cognomix_home();
std::string cognomix_surname(std::string_view surname);
std::string igg_nyc_databases();
std::string ellis_passenger_search();
std::string uscis_genealogy();
std::string ssa_foia_ss5();
std::string altreitalie_find_roots();
std::string poster_cosenza();
std::string kirchenbuecher_suedtirol();

// One link for the operator to open by hand; ladder names the research rung it serves.
struct OpenUrl {
  std::string label;
  std::string url;
  std::string ladder;

  core::Json to_json() const;
};

// Return the ordered links for one person (never empty: the US entries are always there).
std::vector<OpenUrl> open_urls_for_hint(const PersonHint& hint);

inline constexpr const char* PLACE_PRIOR_NOTE =
    "Soft prior only — frazione ≠ comune; confirm on the act. Dialect aliases (e.g. B↔V) not auto-tried.";

struct PlaceSoftPrior {
  std::string query;
  std::optional<std::string> belfiore{};
  std::optional<std::string> prov{};
  std::optional<bool> active{};
  std::optional<std::string> resolved_nome{};
  std::string note = PLACE_PRIOR_NOTE;

  core::Json to_json() const;
};

// Return the Belfiore soft prior of the hint's place, or nothing when it has no place; never fails.
std::optional<PlaceSoftPrior> place_soft_prior(const PersonHint& hint, const ComuneList* comuni = nullptr);

struct ChecklistStep {
  int step = 0;
  std::string title;
  std::vector<std::string> actions;
  std::string done_when;
  std::vector<std::string> failure_modes;

  core::Json to_json() const;
};

// Return the operator's four find steps for one person.
std::vector<ChecklistStep> find_checklist_steps(const PersonHint& hint, const ComuneList* comuni = nullptr);

// ---- Research host allowlist and opener ----

inline constexpr const char* RESEARCH_HOSTS_FILE = "extract/data/research_https_hosts.json";

// Return the allowlist entries (trimmed, lower case, non-empty), read once per process.
const std::vector<std::string>& research_https_hosts();

// True when the host is an allowlist entry or a subdomain of one.
bool research_https_host_allowed(std::string_view host);

// Return the URL trimmed when it is HTTPS on an allowlisted host; throw InvalidValue otherwise.
std::string validate_research_https_url(std::string_view url);

// Return the program and leading arguments of this system's URL opener.
std::vector<std::string> url_opener_command();

// Validate the URL and hand it to the system URL opener; return the URL opened.
std::string open_research_url_in_browser(std::string_view url);

}  // namespace vesk::extract
