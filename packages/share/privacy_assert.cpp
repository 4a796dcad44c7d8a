#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/json.hpp"

#include "strip/strip.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

// Words that tell a reader the site is private; on a public site they would mislead.
constexpr std::array<std::string_view, 3> FAMILY_ONLY_WORDING = {
    "Shared with family only", "Shared privately with the family", "keep it within the family"};

constexpr std::array<std::string_view, 13> CONTACT_TAGS = {"ADDR", "ADR1", "ADR2", "ADR3", "CITY", "STAE", "POST",
                                                           "CTRY", "PHON", "EMAIL", "FAX",  "WWW",  "_EMAIL"};

template <size_t N>
bool one_of(std::string_view tag, const std::array<std::string_view, N>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_ged(const fs::path& file) { return detail::lower(file.extension().string()) == ".ged"; }

// The mode recorded in the site's build.json; a site without a readable one is checked as public.
bool checked_as_public(const fs::path& dist_dir) {
  try {
    core::Json build = core::read_json_file(dist_dir / "build.json");
    return !(build.is_object() && build.contains("mode") && build["mode"] == MODE_FAMILY);
  } catch (const core::Error&) {
    return true;
  }
}

// Who the site's tree shows as living (the placeholder name, or named by the build), and the families
// they are spouses in.
struct LivingOnSite {
  std::unordered_set<std::string> people;
  std::unordered_set<std::string> families;
};

LivingOnSite living_on_site(const fs::path& ged, const std::vector<std::string>& named) {
  LivingOnSite out;
  out.people.insert(named.begin(), named.end());
  std::unordered_map<std::string, std::vector<std::string>> spouses;
  std::string xref;
  std::string_view kind;
  detail::for_each_ged_line(ged, [&](const detail::GedLine& g) {
    if (g.level == 0) {
      xref.assign(g.xref);
      kind = g.tag == "INDI" ? "INDI" : g.tag == "FAM" ? "FAM" : "";
      return;
    }
    if (kind == "INDI" && g.level == 1 && g.tag == "NAME" && detail::strip(g.value) == "Living /Relative/") {
      out.people.insert(xref);
    }
    if (kind == "FAM" && g.level == 1 && (g.tag == "HUSB" || g.tag == "WIFE")) {
      spouses[xref].push_back(detail::strip(g.value));
    }
  });
  for (const auto& [fam, list] : spouses) {
    for (const auto& s : list) {
      if (out.people.count(s)) out.families.insert(fam);
    }
  }
  return out;
}

// The checks that need a GEDCOM line's structure: identity tags, approval provenance, a living person's
// or living couple's data, a submitter's contact, and numbers split across CONC/CONT lines.
class GedChecks {
 public:
  GedChecks(const LivingOnSite& living, bool public_mode) : living_(living), public_mode_(public_mode) {}

  // Add findings for one line (and for a CONC/CONT group that the line closes).
  void line(std::string_view raw, size_t number, const std::function<void(size_t, std::string)>& add) {
    detail::GedLine g = detail::parse_ged_line(raw);
    const bool continues = g.level == group_level_ + 1 && (g.tag == "CONC" || g.tag == "CONT");
    if (continues) {
      if (g.tag == "CONT") joined_.push_back('\n');
      joined_.append(g.value);
      ++group_lines_;
    } else {
      close_group(add);
      group_level_ = g.level;
      group_start_ = number;
      joined_.assign(g.value);
      group_lines_ = 1;
    }
    if (g.level == 0) {
      xref_.assign(g.xref);
      tag_.assign(g.tag);
      return;
    }
    if (g.level < 0) return;
    auto where = [&] { return xref_.empty() ? tag_ : xref_; };
    if (detail::is_identity_tag(g.tag)) add(number, "identity tag " + std::string(g.tag) + " in " + where());
    if (raw.find("HUMAN_APPROVED") != std::string_view::npos || raw.find("HUMAN_GATE") != std::string_view::npos) {
      add(number, "approval provenance in " + where());
    }
    if (tag_ == "INDI" && living_.people.count(xref_)) {
      bool allowed = g.level == 1 && (g.tag == "SEX" || g.tag == "FAMC" || g.tag == "FAMS" ||
                                      (g.tag == "NAME" && detail::strip(g.value) == "Living /Relative/"));
      if (!allowed) add(number, "living person's data (" + xref_ + " " + std::string(g.tag) + ")");
    }
    if (tag_ == "FAM" && living_.families.count(xref_)) {
      bool allowed = g.level == 1 && (g.tag == "HUSB" || g.tag == "WIFE" || g.tag == "CHIL");
      if (!allowed) add(number, "living couple's family data (" + xref_ + " " + std::string(g.tag) + ")");
    }
    if (public_mode_ && (tag_ == "SUBM" || tag_ == "SUBN") && one_of(g.tag, CONTACT_TAGS)) {
      add(number, "submitter contact (" + where() + " " + std::string(g.tag) + ")");
    }
  }

  void finish(const std::function<void(size_t, std::string)>& add) { close_group(add); }

 private:
  void close_group(const std::function<void(size_t, std::string)>& add) {
    // Only a group of several lines: a number within one line is the line scan's finding.
    if (group_lines_ > 1 && detail::mask_identity(joined_) != joined_) {
      add(group_start_, "full number across CONC/CONT lines");
    }
    group_lines_ = 0;
    joined_.clear();
  }

  const LivingOnSite& living_;
  bool public_mode_;
  std::string xref_, tag_;
  int group_level_ = -1;
  size_t group_start_ = 0;
  size_t group_lines_ = 0;
  std::string joined_;
};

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

namespace detail {

void assert_site_clean(const fs::path& dist_dir, const std::optional<std::vector<std::string>>& registry_secret_ids,
                       const std::vector<std::string>& living) {
  std::error_code ec;
  if (!fs::is_directory(dist_dir, ec)) throw core::InvalidValue("share dist not found: " + dist_dir.string());
  const auto& regexes = forbidden_regexes();
  static const core::Regex identity_context(strip::IDENTITY_CONTEXT_PATTERN);
  const bool public_mode = checked_as_public(dist_dir);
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
    std::optional<LivingOnSite> on_site;
    std::optional<GedChecks> ged;
    if (is_ged(file)) {
      on_site = living_on_site(file, living);
      ged.emplace(*on_site, public_mode);
    }
    auto add = [&](size_t number, std::string what) {
      if (findings.size() < MAX_FINDINGS) findings.push_back(rel + ":L" + std::to_string(number) + ": " + what);
    };
    size_t number = 0;
    try {
      for_each_file_line(file, [&](std::string_view line) {
        ++number;
        auto prefix = [&] { return rel + ":L" + std::to_string(number) + ": "; };
        LineTraits traits = line_traits(line);
        for (size_t i = 0; i < ASSERT_FORBIDDEN.size() && findings.size() < MAX_FINDINGS; ++i) {
          if (!may_match(i, traits) || !regexes[i]->search(line)) continue;
          findings.push_back(prefix() + std::string(ASSERT_FORBIDDEN[i].label) + ": " +
                             first_code_points(line, EXCERPT_CHARS));
        }
        for (const auto& id : ids) {
          if (line.find(id) != std::string_view::npos) {
            findings.push_back(prefix() + "secret_id leak: " + id);
            break;
          }
        }
        if (may_hold_identity(traits)) {
          // Which characters are found is said, never shown: the finding goes to the terminal and logs.
          if (strip::find_codice_fiscale(line)) add(number, "codice fiscale");
          if (identity_context.search(line)) add(number, "identity number");
        }
        if (public_mode) {
          for (auto words : FAMILY_ONLY_WORDING) {
            if (line.find(words) != std::string_view::npos) add(number, "family-only wording on a public site: " + std::string(words));
          }
        }
        if (ged) ged->line(line, number, add);
        if (findings.size() >= MAX_FINDINGS) throw ScanFull{};
      });
      if (ged) ged->finish(add);
    } catch (const ScanFull&) {
      break;
    }
    if (findings.size() >= MAX_FINDINGS) break;
  }
  if (findings.empty()) return;
  std::string message = "Share dist privacy assert FAILED \u2014 build blocked:";
  for (const auto& f : findings) message += "\n  " + f;
  throw PrivacyAssertError(message);
}

}  // namespace detail

void assert_dist_clean(const fs::path& dist_dir, const std::optional<std::vector<std::string>>& registry_secret_ids) {
  detail::assert_site_clean(dist_dir, registry_secret_ids, {});
}

}  // namespace vesk::share
