#include "citizenship/citizenship.hpp"

#include "core/errors.hpp"

#include <vector>

namespace vesk::citizenship {

namespace {

enum class Mark { required, if_applicable };

struct PathwayDoc {
  std::string_view doc_id;
  Mark mark;
};

struct PathwayInfo {
  PathwayId id;
  std::string_view name;
  std::string_view kind;
  std::string_view title;
  std::string_view venue;
  std::string_view aka;
  std::string_view note;
  std::vector<PathwayDoc> documents;
};

constexpr Mark R = Mark::required;
constexpr Mark A = Mark::if_applicable;

// One entry per pathway, in listing order: its texts, then the documents it asks for.
const std::array<PathwayInfo, 8> PATHWAYS = {{
    {PathwayId::BIRTH_REG_ABROAD, "BIRTH_REG_ABROAD", "birth",
     "Register foreign birth of child of recognized Italian", "Consulate vital statistics / AIRE",
     "JS_BENEFICIO_MINORE", "declaration of the parents (art. 4 c. 1-bis); terms in the legal data file",
     {{"US_BIRTH_LONG_FORM", R},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"PROOF_JURISDICTION", A},
      {"DOC_BENEFICIO_DECLARATION", A}}},
    {PathwayId::JS_ADMIN_CONSULATE, "JS_ADMIN_CONSULATE", "admin", "Jure sanguinis — administrative (consulate)",
     "Italian consulate + Prenot@Mi", "", "",
     {{"RESEARCH_ANTENATI", A},
      {"IT_NASCITA_COPIA_INTEGRALE", R},
      {"IT_BATTESIMO_AUTH", A},
      {"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"US_DEATH", A},
      {"US_NATURALIZATION_CERT", A},
      {"US_NO_RECORD_NAT", A},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"CONSULAR_FORMS", R},
      {"PROOF_JURISDICTION", R},
      {"DOC_COMUNE_APPT_NOTICE", A},
      {"DOC_DOMANDA_PROTOCOL", A},
      {"DOC_PRENOTAMI_CONFIRM_EMAIL", A},
      {"DOC_CONSULAR_SECTION_EMAIL", A},
      {"DOC_FEE_600_PROOF", A},
      {"DOC_STORICO_RESIDENZA", A},
      {"DOC_BENEFICIO_DECLARATION", A}}},
    {PathwayId::JS_ADMIN_COMUNE, "JS_ADMIN_COMUNE", "admin", "Jure sanguinis — administrative (comune residency)",
     "Italian comune after real residency", "", "Requires real residency — tourist stay is not a path",
     {{"RESEARCH_ANTENATI", A},
      {"IT_NASCITA_COPIA_INTEGRALE", R},
      {"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"US_DEATH", A},
      {"US_NATURALIZATION_CERT", A},
      {"US_NO_RECORD_NAT", A},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"IT_ISCRIZIONE_ANAGRAFICA", R},
      {"DOC_COMUNE_APPT_NOTICE", A},
      {"DOC_DOMANDA_PROTOCOL", A},
      {"DOC_STORICO_RESIDENZA", A},
      {"DOC_BENEFICIO_DECLARATION", A}}},
    {PathwayId::JS_JUDICIAL_1948, "JS_JUDICIAL_1948", "judicial", "Jure sanguinis — judicial (1948 / maternal)",
     "Italian tribunale", "", "",
     {{"RESEARCH_ANTENATI", A},
      {"IT_NASCITA_COPIA_INTEGRALE", R},
      {"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"US_DEATH", A},
      {"US_NO_RECORD_NAT", A},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"PROCURA_ALLE_LITI", R}}},
    {PathwayId::JS_JUDICIAL_MINOR, "JS_JUDICIAL_MINOR", "judicial", "Jure sanguinis — judicial (Minor Issue)",
     "Italian tribunale", "", "Law 555/1912 arts. 7 and 12; see the legal data file",
     {{"RESEARCH_ANTENATI", A},
      {"IT_NASCITA_COPIA_INTEGRALE", R},
      {"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"US_NATURALIZATION_CERT", R},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"PROCURA_ALLE_LITI", R}}},
    {PathwayId::JS_JUDICIAL_QUARRO, "JS_JUDICIAL_QUARRO", "judicial",
     "Jure sanguinis — judicial (Law 74/2025 / pre-2025 safe-harbor)", "Italian tribunale",
     "JS_JUDICIAL_PRE_2025_SAFE", "Safe-harbor / clear-intent litigation is unsettled — soft-flag only",
     {{"RESEARCH_ANTENATI", A},
      {"IT_NASCITA_COPIA_INTEGRALE", R},
      {"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"PROCURA_ALLE_LITI", R},
      {"DOC_PRENOTAMI_SCREENSHOT", A},
      {"DOC_PRENOTAMI_ACCOUNT_EMAIL", A},
      {"DOC_PRENOTAMI_CONFIRM_EMAIL", A},
      {"DOC_CONSULAR_SECTION_EMAIL", A},
      {"DOC_DOMANDA_PROTOCOL", A},
      {"DOC_FEE_600_PROOF", A},
      {"DOC_CONSULATE_CORRESPONDENCE", A},
      {"DOC_CONSULATE_WAITLIST", A},
      {"DOC_EMBASSY_SUSPENSION_NOTICE", A},
      {"DOC_GDPR_ART15_PACKET", A}}},
    {PathwayId::NAT_MARRIAGE, "NAT_MARRIAGE", "naturalization", "Naturalization by marriage (Art. 5 Law 91/1992)",
     "Prefettura / consulate / Portale Servizi", "JM_MARRIAGE_ART5", "",
     {{"US_BIRTH_LONG_FORM", R},
      {"US_MARRIAGE", R},
      {"FBI_BACKGROUND", R},
      {"B1_LANGUAGE", R},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R}}},
    {PathwayId::NAT_RESIDENCY, "NAT_RESIDENCY", "naturalization", "Naturalization by residency (Art. 9 Law 91/1992)",
     "Prefettura", "NAT_RESIDENCY_ART9", "",
     {{"US_BIRTH_LONG_FORM", R},
      {"FBI_BACKGROUND", R},
      {"B1_LANGUAGE", A},
      {"HAGUE_APOSTILLE", R},
      {"TRANSLATION_PACK", R},
      {"IT_ISCRIZIONE_ANAGRAFICA", R},
      {"DOC_STORICO_RESIDENZA", A}}},
}};

const PathwayInfo& info(PathwayId pathway) { return PATHWAYS.at(static_cast<size_t>(pathway)); }

// The consulate certifies translations itself; Italian offices and courts want a sworn one made in Italy.
std::string_view resolve_translation(std::string_view translation, PathwayId pathway) {
  if (translation != "venue_fork") return translation;
  if (pathway == PathwayId::JS_ADMIN_CONSULATE || pathway == PathwayId::BIRTH_REG_ABROAD) return "consular_certified";
  return "asseverata";
}

core::Json row_of(const DocumentSpec& entry, Mark mark, PathwayId pathway) {
  core::Json row = core::Json::object();
  row["doc_id"] = entry.doc_id;
  row["title"] = entry.title;
  row["purpose"] = entry.purpose;
  row["issuing"] = entry.issuing;
  row["research_ok"] = entry.research_ok;
  row["filing_grade"] = entry.filing_grade;
  row["apostille"] = entry.apostille;
  row["translation"] = resolve_translation(entry.translation, pathway);
  row["note"] = entry.note;
  row["requirement"] = mark == Mark::required ? "required" : "if_applicable";
  return row;
}

}  // namespace

std::string_view pathway_name(PathwayId pathway) { return info(pathway).name; }

PathwayId parse_pathway(std::string_view text) {
  for (const auto& p : PATHWAYS) {
    if (p.name == text) return p.id;
  }
  std::string known;
  for (const auto& p : PATHWAYS) known += (known.empty() ? "" : ", ") + std::string(p.name);
  throw core::InvalidValue("unknown pathway '" + std::string(text) + "'; expected one of: " + known);
}

std::vector<std::string> pathway_names() {
  std::vector<std::string> names;
  for (const auto& p : PATHWAYS) names.emplace_back(p.name);
  return names;
}

core::Json pathway_meta(PathwayId pathway) {
  const auto& p = info(pathway);
  core::Json meta = core::Json::object();
  meta["id"] = p.name;
  meta["title"] = p.title;
  meta["venue"] = p.venue;
  meta["kind"] = p.kind;
  meta["aka"] = p.aka;
  meta["note"] = p.note;
  return meta;
}

core::Json pathway_meta(std::string_view pathway) { return pathway_meta(parse_pathway(pathway)); }

core::Json list_pathways() {
  core::Json all = core::Json::array();
  for (PathwayId id : ALL_PATHWAYS) all.push_back(pathway_meta(id));
  return all;
}

bool is_admin_pathway(PathwayId pathway) { return info(pathway).kind == "admin"; }

bool is_judicial_pathway(PathwayId pathway) { return info(pathway).kind == "judicial"; }

core::Json documents_for_pathway(PathwayId pathway, const std::vector<std::string>& extra_doc_ids) {
  core::Json rows = core::Json::array();
  std::vector<std::string_view> listed;
  for (const auto& doc : info(pathway).documents) {
    const DocumentSpec* entry = find_document(doc.doc_id);
    if (!entry) continue;  // the tables are checked by tests; never let a typo crash a checklist
    rows.push_back(row_of(*entry, doc.mark, pathway));
    listed.push_back(entry->doc_id);
  }
  for (const auto& id : extra_doc_ids) {
    const DocumentSpec* entry = find_document(id);
    if (!entry) continue;
    bool already = false;
    for (auto seen : listed) already = already || seen == entry->doc_id;
    if (already) continue;
    rows.push_back(row_of(*entry, Mark::if_applicable, pathway));
    listed.push_back(entry->doc_id);
  }
  return rows;
}

}  // namespace vesk::citizenship
