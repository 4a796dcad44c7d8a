#include "intake/intake.hpp"

#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/progress.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "intake/source.hpp"
#include "vault/vault.hpp"

#include <algorithm>

namespace vesk::intake {

namespace {

void require_tier(const std::string& tier) {
  const auto& tiers = vault::TIERS;
  if (std::find(tiers.begin(), tiers.end(), tier) == tiers.end()) {
    throw core::InvalidValue("invalid tier: '" + tier +
                             "'; expected one of ['family_private', 'identity_secret', 'public_tree']");
  }
}

// The manifest is JSON, which holds UTF-8 only; refuse before anything is copied rather than after.
void require_utf8_name(const fs::path& source) {
  if (!core::is_valid_utf8(source.filename().string())) {
    throw core::InvalidValue("file name must be valid UTF-8 text: " + source.string());
  }
}

void require_utf8_notes(const std::string& notes) {
  if (!core::is_valid_utf8(notes)) throw core::InvalidValue("notes must be valid UTF-8 text");
}

}  // namespace

void check_source(const fs::path& source) {
  SourceFile opened(source);
  require_utf8_name(source);
}

void check_sources(const std::vector<fs::path>& sources) {
  for (const auto& source : sources) {
    try {
      check_source(source);
    } catch (const core::Error& e) {
      throw core::Error(e.kind(), std::string("error: ") + e.what());
    }
  }
}

namespace {

AddResult add_one(const vault::Project& target, const fs::path& source, const std::string& tier,
                  const std::string& notes, core::Progress* progress, const std::optional<PersonLink>& link) {
  require_tier(tier);
  require_utf8_notes(notes);
  SourceFile opened(source);
  require_utf8_name(source);
  const fs::path& project = target.ensure();
  // An unusable manifest stops the intake before any blob is written.
  core::Json manifest = load_manifest(project, target.id());

  // Blob, manifest and audit entry are made together or not at all.
  vault::Change change(project);
  fs::create_directories(project / RAW_DIR);
  StoredBlob stored_blob = store_blob(opened, project / RAW_DIR, source, progress);
  const std::string& sha256 = stored_blob.sha256;
  const fs::path& blob = stored_blob.path;
  const bool copied = stored_blob.copied;

  core::Json item = core::Json::object();
  item["sha256"] = sha256;
  item["filename"] = source.filename().string();
  item["kind"] = classify_kind(source);
  item["declared_tier"] = tier;
  item["notes"] = notes;
  core::Json stored = upsert_item(manifest, item);
  core::Json extra{{"filename", item["filename"]}, {"declared_tier", tier}, {"stored", copied}};
  if (link) {
    core::Json& held = *find_item(manifest, sha256);
    if (!held.contains("links") || !held["links"].is_array()) held["links"] = core::Json::array();
    core::Json entry{{"person", link->person}, {"fact", link->fact}};
    bool known = false;
    for (const auto& l : held["links"]) known = known || l == entry;
    if (!known) held["links"].push_back(entry);
    extra["person"] = link->person;
    if (!link->fact.empty()) extra["fact"] = link->fact;
  }
  save_manifest(project, manifest);
  audit::record_event(project, "intake.add", sha256, extra);
  change.commit();

  AddResult result;
  result.project_id = target.id();
  result.source = source.string();
  result.sha256 = sha256;
  result.blob = blob;
  result.blob_name = blob.filename().string();
  result.kind = stored["kind"].get<std::string>();
  result.declared_tier = stored["declared_tier"].get<std::string>();
  result.notes = stored["notes"].get<std::string>();
  result.filename = stored["filename"].get<std::string>();
  result.copied = copied;
  if (link) result.linked = link->person + (link->fact.empty() ? "" : " " + link->fact);
  return result;
}

}  // namespace

AddResult add_file(const vault::Project& project, const fs::path& source, const std::string& tier,
                   const std::string& notes) {
  return add_one(project, source, tier, notes, nullptr, std::nullopt);
}

std::vector<AddResult> add_files(const vault::Project& project, const std::vector<fs::path>& sources,
                                 const std::string& tier, const std::string& notes,
                                 const std::function<void(const AddResult&)>& on_added,
                                 const std::optional<PersonLink>& link) {
  project.ensure();
  std::vector<AddResult> results;
  results.reserve(sources.size());
  std::uintmax_t total = 0;
  for (const auto& source : sources) {
    std::error_code ec;
    auto size = fs::file_size(source, ec);
    if (!ec) total += size;
  }
  core::Progress progress("intake", total);
  for (const auto& source : sources) {
    results.push_back(add_one(project, source, tier, notes, &progress, link));
    // The progress line steps aside for each result line.
    progress.finish();
    if (on_added) on_added(results.back());
  }
  return results;
}

PersonLink check_link(const std::string& person, const std::string& fact) {
  static const core::Regex XREF("@[^@\\s]+@");
  static const core::Regex TAG("_?[A-Za-z0-9]{1,31}");
  std::string who(core::trim(person));
  if (!XREF.full_match(who)) throw core::InvalidValue("invalid person xref: '" + person + "' (e.g. @I9@)");
  std::string tag = core::upper_ascii(core::trim(fact));
  if (!tag.empty() && !TAG.full_match(tag)) throw core::InvalidValue("invalid GEDCOM fact tag: '" + fact + "'");
  return PersonLink{who, tag};
}

core::Json list_items(const vault::Project& project) { return load_manifest(project.ensure(), project.id()); }

}  // namespace vesk::intake
