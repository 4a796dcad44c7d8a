#include "truth/lineage.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"

#include <system_error>

namespace vesk::truth {

namespace fs = std::filesystem;

// ---- The applicant record ----

core::Json ApplicantRecord::to_json() const {
  core::Json j = core::Json::object();
  j["schema_version"] = 1;
  j["xref"] = xref;
  j["recorded"] = recorded;
  if (line) j["line"] = *line;
  if (!via.empty()) j["via"] = via;
  if (!children.empty()) j["children"] = children;
  return j;
}

std::optional<ApplicantRecord> load_applicant(const fs::path& project_dir) {
  const fs::path path = project_dir / APPLICANT_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    core::Json j = core::read_json_file(path);
    if (!j.is_object()) return std::nullopt;
    auto xref = j.find("xref");
    if (xref == j.end() || !xref->is_string() || xref->get<std::string>().empty()) return std::nullopt;
    ApplicantRecord record;
    record.xref = xref->get<std::string>();
    auto recorded = j.find("recorded");
    if (recorded != j.end() && recorded->is_string()) record.recorded = recorded->get<std::string>();
    auto line = j.find("line");
    if (line != j.end() && line->is_number_integer()) record.line = line->get<int>();
    auto via = j.find("via");
    if (via != j.end() && via->is_string()) record.via = via->get<std::string>();
    auto children = j.find("children");
    if (children != j.end() && children->is_array()) {
      for (const auto& c : *children)
        if (c.is_string() && !c.get<std::string>().empty()) record.children.push_back(c.get<std::string>());
    }
    return record;
  } catch (const core::Error&) {
    // A damaged record counts as none; recording the applicant again rewrites it.
    return std::nullopt;
  }
}

void save_applicant(const fs::path& project_dir, const ApplicantRecord& record) {
  const fs::path path = project_dir / APPLICANT_FILE;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw core::SystemError("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  core::write_json_file(path, record.to_json());
}

}  // namespace vesk::truth
