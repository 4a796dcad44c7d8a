#include "citizenship/citizenship.hpp"

#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <utility>

namespace vesk::citizenship {

namespace {

// Words of an earlier vocabulary, still accepted and mapped to the canonical ones.
const std::array<std::pair<std::string_view, std::string_view>, 4> LEGACY_STATUSES = {{
    {"needed", "identified"},
    {"ordered", "requested"},
    {"filed", "under_review"},
    {"submitted", "under_review"},
}};

bool is_canonical(std::string_view word) {
  return std::find(DOC_STATUSES.begin(), DOC_STATUSES.end(), word) != DOC_STATUSES.end();
}

// The text of a member of an object, or empty when the value or the member is missing.
std::string member_text(const core::Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it == object.end() ? "" : core::json_as_text(*it);
}

}  // namespace

std::vector<std::string> accepted_status_tokens() {
  std::vector<std::string> words(DOC_STATUSES.begin(), DOC_STATUSES.end());
  for (const auto& [legacy, canonical] : LEGACY_STATUSES) words.emplace_back(legacy);
  return words;
}

std::string normalize_status(std::string_view word) {
  std::string out(core::trim(word));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  for (const auto& [legacy, canonical] : LEGACY_STATUSES) {
    if (out == legacy) return std::string(canonical);
  }
  return out;
}

core::Json read_status_map(const core::Json& plan) {
  core::Json map = core::Json::object();
  if (!plan.is_object()) return map;
  auto stored = plan.find("document_status");
  if (stored == plan.end() || !stored->is_object()) return map;
  for (const auto& [doc_id, value] : stored->items()) {
    if (value.is_object()) {
      core::Json entry = value;
      auto status = entry.find("status");
      if (status != entry.end() && status->is_string()) *status = normalize_status(status->get<std::string>());
      map[doc_id] = std::move(entry);
    } else if (value.is_string()) {
      // A hand-written shorthand: the bare status word.
      map[doc_id] = {{"status", normalize_status(value.get<std::string>())}, {"updated", ""}, {"note", ""}};
    }
  }
  return map;
}

core::Json apply_statuses_to_documents(const core::Json& plan) {
  if (!plan.is_object()) return plan;
  core::Json map = read_status_map(plan);
  core::Json rows = core::Json::array();
  auto documents = plan.find("documents");
  if (documents != plan.end() && documents->is_array()) {
    for (const auto& row : *documents) {
      if (!row.is_object()) continue;
      core::Json out = row;
      std::string doc_id = member_text(row, "doc_id");
      core::Json entry = map.contains(doc_id) ? map[doc_id] : core::Json::object();
      std::string status = member_text(entry, "status");
      out["status"] = status.empty() ? "identified" : status;
      out["status_note"] = member_text(entry, "note");
      out["status_updated"] = member_text(entry, "updated");
      rows.push_back(std::move(out));
    }
  }
  core::Json result = plan;
  result["documents"] = std::move(rows);
  if (!result.contains("document_status")) result["document_status"] = core::Json::object();
  return result;
}

core::Json preserve_document_status(const core::Json& new_plan, const std::optional<core::Json>& old_plan) {
  core::Json plan = new_plan;
  if (!plan.is_object()) return plan;
  if (!old_plan || !old_plan->is_object() || old_plan->empty()) {
    if (!plan.contains("document_status")) plan["document_status"] = core::Json::object();
  } else {
    plan["document_status"] = read_status_map(*old_plan);
  }
  return apply_statuses_to_documents(plan);
}

PlanPaths plan_paths(const vault::Project& project) {
  const fs::path& dir = project.ensure();
  fs::path playbook = dir / "playbook";
  return {playbook, playbook / "citizenship-plan.json", playbook / "CITIZENSHIP.md"};
}

void save_citizenship_files(const PlanPaths& paths, const core::Json& plan) {
  // Render both first, so a plan that cannot be written leaves the old pair as it was.
  std::string json_text = core::dump_json(plan);
  std::string markdown = render_citizenship_markdown(plan);
  std::error_code ec;
  fs::create_directories(paths.playbook_dir, ec);
  if (ec) throw core::SystemError("cannot create " + paths.playbook_dir.string() + ": " + ec.message());
  core::AtomicFile json_file(paths.plan_json);
  json_file.write(json_text);
  core::AtomicFile markdown_file(paths.markdown);
  markdown_file.write(markdown);
  json_file.flush();
  markdown_file.flush();
  json_file.commit();
  markdown_file.commit();
}

core::Json load_citizenship_plan(const vault::Project& project) {
  PlanPaths paths = plan_paths(project);
  std::error_code ec;
  if (!fs::exists(paths.plan_json, ec)) {
    throw core::NotFound("No citizenship plan yet — run `vesk citizenship checklist --project " + project.id() +
                         "` first");
  }
  core::Json plan = core::parse_json(core::read_file(paths.plan_json));
  if (!plan.is_object()) throw core::InvalidValue("citizenship-plan.json must be a JSON object");
  return plan;
}

core::Json set_document_status(const vault::Project& project, const std::string& doc_id, const std::string& status,
                               const std::string& note) {
  std::string canonical = normalize_status(status);
  if (!is_canonical(canonical)) {
    std::string expected;
    for (auto word : DOC_STATUSES) expected += (expected.empty() ? "" : ", ") + std::string(word);
    throw core::InvalidValue("invalid status '" + status + "'; expected one of: " + expected);
  }
  std::string id(core::trim(doc_id));
  if (id.empty()) throw core::InvalidValue("doc_id required");

  core::Json plan = load_citizenship_plan(project);
  bool listed = false;
  if (plan.contains("documents") && plan["documents"].is_array()) {
    for (const auto& row : plan["documents"]) listed = listed || (row.is_object() && member_text(row, "doc_id") == id);
  }
  if (!listed) throw core::InvalidValue("unknown doc_id '" + id + "' for this pathway checklist");

  core::Json map = read_status_map(plan);
  map[id] = {{"status", canonical}, {"updated", core::local_date_today()}, {"note", std::string(core::trim(note))}};
  plan["document_status"] = std::move(map);
  plan = apply_statuses_to_documents(plan);
  save_citizenship_files(plan_paths(project), plan);
  audit::record_event(project.folder(), "citizenship.status", id,
                      core::Json{{"status", canonical}});
  return plan;
}

}  // namespace vesk::citizenship
