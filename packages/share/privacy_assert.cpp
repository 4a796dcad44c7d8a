#include "share/detail.hpp"
#include "share/share.hpp"

#include <algorithm>
#include <memory>

namespace vesk::share {

namespace {

constexpr size_t MAX_FINDINGS = 12;
constexpr size_t EXCERPT_CHARS = 120;

bool scanned_suffix(const fs::path& file) {
  // The suffix as a path reader sees it: a leading dot or a trailing one gives none.
  std::string name = file.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string suffix = detail::lower(name.substr(dot));
  for (const char* s : {".md", ".ged", ".htm", ".txt", ".html", ".json"}) {
    if (suffix == s) return true;
  }
  return false;
}

// True unless the pattern cannot match a line with these traits.
bool may_match(size_t pattern, const detail::LineTraits& t) {
  if (!t.ascii) return true;
  switch (pattern) {
    case 0: case 1: case 2: case 3: case 4: return t.slash;
    case 5: return t.dna;
    case 6: return t.colon;
    case 7: return detail::may_hold_ssn(t);
    default: return true;
  }
}

const std::vector<std::unique_ptr<core::Regex>>& forbidden_regexes() {
  static const std::vector<std::unique_ptr<core::Regex>> compiled = [] {
    std::vector<std::unique_ptr<core::Regex>> out;
    for (const auto& f : ASSERT_FORBIDDEN) out.push_back(std::make_unique<core::Regex>(f.pattern, f.case_mode));
    return out;
  }();
  return compiled;
}

// Thrown inside the line walk to end the scan once enough is found.
struct ScanFull {};

// Every regular file below a folder, in path order (component by component).
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) throw core::SystemError("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void assert_dist_clean(const fs::path& dist_dir, const std::optional<std::vector<std::string>>& registry_secret_ids) {
  std::error_code ec;
  if (!fs::is_directory(dist_dir, ec)) throw core::InvalidValue("share dist not found: " + dist_dir.string());
  const auto& regexes = forbidden_regexes();
  std::vector<std::string> ids;
  if (registry_secret_ids) {
    for (const auto& id : *registry_secret_ids) {
      if (!id.empty()) ids.push_back(id);
    }
  }

  std::vector<std::string> findings;
  for (const auto& file : files_below(dist_dir)) {
    if (!scanned_suffix(file)) continue;
    std::string rel = file.lexically_relative(dist_dir).generic_string();
    size_t number = 0;
    try {
      detail::for_each_file_line(file, [&](std::string_view line) {
        ++number;
        auto prefix = [&] { return rel + ":L" + std::to_string(number) + ": "; };
        detail::LineTraits traits = detail::line_traits(line);
        for (size_t i = 0; i < ASSERT_FORBIDDEN.size() && findings.size() < MAX_FINDINGS; ++i) {
          if (!may_match(i, traits) || !regexes[i]->search(line)) continue;
          findings.push_back(prefix() + std::string(ASSERT_FORBIDDEN[i].label) + ": " +
                             detail::first_code_points(line, EXCERPT_CHARS));
        }
        for (const auto& id : ids) {
          if (line.find(id) != std::string_view::npos) {
            findings.push_back(prefix() + "secret_id leak: " + id);
            break;
          }
        }
        if (findings.size() >= MAX_FINDINGS) throw ScanFull{};
      });
    } catch (const ScanFull&) {
      break;
    }
  }
  if (findings.empty()) return;
  std::string message = "Share dist privacy assert FAILED \u2014 build blocked:";
  for (const auto& f : findings) message += "\n  " + f;
  throw PrivacyAssertError(message);
}

}  // namespace vesk::share
