#include "citizenship/citizenship.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"

namespace vesk::citizenship {

namespace {

std::string text_of(const core::Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const core::Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && *it == true;
}

// The document types every pathway draws from, read from the dated catalogue shipped as data. "venue_fork" is
// resolved per pathway when rows are built.
std::vector<DocumentSpec> load_catalog() {
  const core::Json data = core::read_json_file(core::data_path(PATHWAY_DOCUMENTS_FILE));
  auto documents = data.is_object() ? data.find("documents") : data.end();
  if (!data.is_object() || documents == data.end() || !documents->is_array()) {
    throw core::InvalidValue(std::string(PATHWAY_DOCUMENTS_FILE) + ": no documents list");
  }
  std::vector<DocumentSpec> out;
  for (const auto& entry : *documents) {
    DocumentSpec spec{text_of(entry, "doc_id"),         text_of(entry, "title"),        text_of(entry, "purpose"),
                      text_of(entry, "issuing"),        flag_of(entry, "research_ok"),  flag_of(entry, "filing_grade"),
                      flag_of(entry, "apostille"),      text_of(entry, "translation"),  text_of(entry, "note")};
    if (spec.doc_id.empty() || text_of(entry, "source").empty()) {
      throw core::InvalidValue(std::string(PATHWAY_DOCUMENTS_FILE) + ": an entry lacks doc_id or source");
    }
    out.push_back(std::move(spec));
  }
  return out;
}

}  // namespace

const std::vector<DocumentSpec>& doc_catalog() {
  static const std::vector<DocumentSpec> catalog = load_catalog();
  return catalog;
}

const DocumentSpec* find_document(std::string_view doc_id) {
  for (const auto& entry : doc_catalog()) {
    if (entry.doc_id == doc_id) return &entry;
  }
  return nullptr;
}

}  // namespace vesk::citizenship
