#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::intake {

namespace fs = std::filesystem;

inline constexpr const char* MANIFEST_JSON = "intake-manifest.json";
inline constexpr const char* RAW_DIR = "raw";
inline constexpr const char* DEFAULT_TIER = "family_private";
// Files are read in pieces of this size, so intake never holds a whole file in memory.
inline constexpr size_t CHUNK_BYTES = 1048576;

// What one intake of one file stored.
struct AddResult {
  std::string project_id;
  std::string source;  // the path as passed
  std::string sha256;
  fs::path blob;
  std::string blob_name;
  std::string kind;
  std::string declared_tier;
  std::string notes;
  std::string filename;
  bool copied = false;  // true when this intake created the blob
  std::string linked;   // "@I9@ BIRT" when this intake linked the file to a person and fact
};

// A scan's link to the person and fact it documents; it becomes the scan of the citation when evidence for
// that fact is approved. Kept in the item as "links": [{"person": "@I9@", "fact": "BIRT"}] (fact "" for any).
struct PersonLink {
  std::string person;
  std::string fact;
};

// ---- Names and kinds ----

// Return the suffix of a file name from its last dot ("" when the dot is first, last or absent).
std::string file_suffix(std::string_view name);

// Return photo, doc, oral or text for a source path, judged by its final name component.
std::string classify_kind(const fs::path& path);

// Return "<sha256><suffix of source>".
std::string blob_name(const std::string& sha256, const fs::path& source);

// Return the blob's path under the project's raw/ folder.
fs::path raw_blob_path(const fs::path& project_path, const std::string& sha256, const fs::path& source);

// ---- Blobs ----

// Return the lowercase hexadecimal SHA-256 of a file, read in CHUNK_BYTES pieces.
std::string sha256_file(const fs::path& path);

// Throw unless the source is a regular file (a link to one counts) that can be opened for reading
// and whose name can be stored in the manifest.
void check_source(const fs::path& source);

// Check every source before the first is added, so that a typo adds nothing; a failure reads "error: <reason>".
void check_sources(const std::vector<fs::path>& sources);

// ---- Manifest ----

// Return the project's manifest: an empty one when the file is missing; throw InvalidValue when it is unusable.
core::Json load_manifest(const fs::path& project_path, const std::string& project_id);

// Write the manifest whole and atomically; return its path.
fs::path save_manifest(const fs::path& project_path, const core::Json& manifest);

// Return the first item with this hash, or nullptr.
core::Json* find_item(core::Json& manifest, const std::string& sha256);

// Overwrite the item with the same hash (its other members kept) or append it; return the stored item.
core::Json upsert_item(core::Json& manifest, const core::Json& item);

// ---- Operations ----

// Copy one file into raw/ under its content hash and record it in the manifest.
AddResult add_file(const vault::Project& project, const fs::path& source, const std::string& tier = DEFAULT_TIER,
                   const std::string& notes = "");

// Add files in order; the project is checked first and the first failure stops the run (earlier files stay).
// on_added, when given, sees each result as soon as that file is recorded.
std::vector<AddResult> add_files(const vault::Project& project, const std::vector<fs::path>& sources,
                                 const std::string& tier = DEFAULT_TIER, const std::string& notes = "",
                                 const std::function<void(const AddResult&)>& on_added = {},
                                 const std::optional<PersonLink>& link = std::nullopt);

// Throw InvalidValue unless the person is an xref (@I9@) and the fact, when given, a GEDCOM tag; return the link
// with the fact in upper case.
PersonLink check_link(const std::string& person, const std::string& fact);

// Return the project's manifest object.
core::Json list_items(const vault::Project& project);

}  // namespace vesk::intake
