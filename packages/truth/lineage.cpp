#include "truth/lineage.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_scan.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

namespace vesk::truth {

namespace fs = std::filesystem;

// ---- Reading the tree ----

namespace {

struct RawEvent {
  std::string tag;
  std::string type{};
  std::string date{};
  std::string place{};
  std::vector<std::string> sources{};  // xrefs or texts
};

struct RawIndi {
  std::vector<std::string> names;
  std::string sex;
  std::vector<RawEvent> events;
  std::vector<std::string> famc;
  std::vector<std::string> fams;
};

struct RawFam {
  std::string husb;
  std::string wife;
  std::vector<std::string> children;
  std::vector<RawEvent> events;
};

const std::set<std::string, std::less<>> INDI_EVENTS = {"BIRT", "CHR", "BAPM", "DEAT", "BURI", "NATU",
                                                         "EMIG", "IMMI", "EVEN", "FACT", "RESI"};

struct TreeIndex {
  std::unordered_map<std::string, RawIndi> people;
  std::unordered_map<std::string, RawFam> families;
  std::unordered_map<std::string, std::string> source_titles;

  // Reads one line at a time; an event is open from its level-1 line to the next level-1 line.
  void add(const GedcomFields& f) {
    if (f.level == 0) {
      indi_ = nullptr;
      fam_ = nullptr;
      event_ = nullptr;
      source_.clear();
      if (f.xref.empty()) return;
      if (f.tag == "INDI") indi_ = &people[std::string(f.xref)];
      if (f.tag == "FAM") fam_ = &families[std::string(f.xref)];
      if (f.tag == "SOUR") source_ = std::string(f.xref);
      return;
    }
    std::string value(core::trim(f.value));
    if (!source_.empty()) {
      if (f.level == 1 && f.tag == "TITL") source_titles.emplace(source_, value);
      return;
    }
    if (f.level == 1) {
      event_ = nullptr;
      if (indi_) {
        if (f.tag == "NAME") indi_->names.push_back(value);
        if (f.tag == "SEX" && indi_->sex.empty()) indi_->sex = value.substr(0, 1);
        if (f.tag == "FAMC") indi_->famc.push_back(value);
        if (f.tag == "FAMS") indi_->fams.push_back(value);
        if (INDI_EVENTS.count(f.tag)) event_ = &indi_->events.emplace_back(RawEvent{std::string(f.tag)});
      } else if (fam_) {
        if (f.tag == "HUSB" && fam_->husb.empty()) fam_->husb = value;
        if (f.tag == "WIFE" && fam_->wife.empty()) fam_->wife = value;
        if (f.tag == "CHIL") fam_->children.push_back(value);
        if (f.tag == "MARR") event_ = &fam_->events.emplace_back(RawEvent{std::string(f.tag)});
      }
      return;
    }
    if (f.level == 2 && event_) {
      if (f.tag == "DATE" && event_->date.empty()) event_->date = value;
      if (f.tag == "PLAC" && event_->place.empty()) event_->place = value;
      if (f.tag == "TYPE" && event_->type.empty()) event_->type = value;
      if (f.tag == "SOUR" && !value.empty()) event_->sources.push_back(value);
    }
  }

 private:
  RawIndi* indi_ = nullptr;
  RawFam* fam_ = nullptr;
  RawEvent* event_ = nullptr;
  std::string source_;
};

struct NameParts {
  std::string display;
  std::string given;
  std::string surname;
};

NameParts split_name(const std::string& raw) {
  NameParts parts;
  size_t slash = raw.find('/');
  if (slash == std::string::npos) {
    parts.display = std::string(core::trim(raw));
    size_t blank = parts.display.find_last_of(' ');
    if (blank == std::string::npos) {
      parts.given = parts.display;
    } else {
      parts.given = std::string(core::trim(parts.display.substr(0, blank)));
      parts.surname = parts.display.substr(blank + 1);
    }
    return parts;
  }
  size_t second = raw.find('/', slash + 1);
  parts.given = std::string(core::trim(raw.substr(0, slash)));
  parts.surname = std::string(
      core::trim(raw.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1)));
  std::string after = second == std::string::npos ? std::string() : std::string(core::trim(raw.substr(second + 1)));
  parts.display = std::string(core::trim(parts.given + " " + parts.surname + (after.empty() ? "" : " " + after)));
  return parts;
}

bool is_naturalization(const RawEvent& e) {
  if (e.tag == "NATU") return true;
  if (e.tag != "EVEN" && e.tag != "FACT") return false;
  std::string type = fold_place_text(e.type);
  return type.find("natural") != std::string::npos || type.find("citizenship") != std::string::npos ||
         type.find("cittadinanza") != std::string::npos;
}

class LineBuilder {
 public:
  LineBuilder(const TreeIndex& index, const ItalianPlaceTest& italian) : index_(index), italian_(italian) {}

  LineEvent event_of(const RawEvent& raw, std::string kind) const {
    LineEvent e;
    e.kind = std::move(kind);
    e.tag = raw.tag;
    e.date = parse_gedcom_date(raw.date);
    e.place = raw.place;
    e.in_italy = !e.place.empty() && is_italian(e.place);
    for (const auto& s : raw.sources) {
      auto it = index_.source_titles.find(s);
      std::string title = it != index_.source_titles.end() && !it->second.empty() ? it->second : s;
      if (std::find(e.sources.begin(), e.sources.end(), title) == e.sources.end()) e.sources.push_back(title);
    }
    return e;
  }

  bool born_in_italy(const std::string& xref) const {
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return false;
    std::string place = birth_place(it->second);
    return !place.empty() && is_italian(place);
  }

  bool is_italian(const std::string& place) const { return italian_ ? italian_(place) : place_names_italy(place); }

  static std::string birth_place(const RawIndi& indi) {
    for (const char* tag : {"BIRT", "CHR", "BAPM"}) {
      for (const auto& e : indi.events)
        if (e.tag == tag && !e.place.empty()) return e.place;
    }
    return {};
  }

  LinePerson person(const std::string& xref) const {
    LinePerson p;
    p.xref = xref;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return p;
    const RawIndi& indi = it->second;
    for (size_t i = 0; i < indi.names.size(); ++i) {
      NameParts parts = split_name(indi.names[i]);
      if (i == 0) {
        p.name = parts.display;
        p.given = parts.given;
        p.surname = parts.surname;
      } else if (!parts.display.empty() && parts.display != p.name &&
                 std::find(p.aliases.begin(), p.aliases.end(), parts.display) == p.aliases.end()) {
        p.aliases.push_back(parts.display);
      }
    }
    p.sex = indi.sex == "m" ? "M" : indi.sex == "f" ? "F" : indi.sex;
    auto first_of = [&](std::initializer_list<const char*> tags, const char* kind) -> std::optional<LineEvent> {
      for (const char* tag : tags)
        for (const auto& e : indi.events)
          if (e.tag == tag) return event_of(e, kind);
      return std::nullopt;
    };
    p.birth = first_of({"BIRT", "CHR", "BAPM"}, "birth");
    p.death = first_of({"DEAT", "BURI"}, "death");
    p.emigration = first_of({"EMIG", "IMMI"}, "emigration");
    for (const auto& e : indi.events)
      if (e.tag == "RESI") p.residences.push_back(event_of(e, "residence"));
    for (const auto& e : indi.events) {
      if (is_naturalization(e)) {
        p.naturalization = event_of(e, "naturalization");
        break;
      }
    }
    p.born_in_italy = p.birth && !p.birth->place.empty() && is_italian(p.birth->place);
    return p;
  }

  // The parents of a person, father first, family by family.
  std::vector<std::string> parents(const std::string& xref) const {
    std::vector<std::string> out;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return out;
    for (const auto& famc : it->second.famc) {
      auto fam = index_.families.find(famc);
      if (fam == index_.families.end()) continue;
      for (const std::string* parent : {&fam->second.husb, &fam->second.wife})
        if (!parent->empty() && index_.people.count(*parent)) out.push_back(*parent);
    }
    return out;
  }

  // The marriage of the family in which `spouse` is a parent of `child` (any family of `spouse` when the
  // child is empty).
  std::optional<LineEvent> marriage(const std::string& spouse, const std::string& child) const {
    for (const auto& [fam_xref, fam] : families_of(spouse)) {
      if (!child.empty() && std::find(fam->children.begin(), fam->children.end(), child) == fam->children.end())
        continue;
      for (const auto& e : fam->events)
        if (e.tag == "MARR") return event_of(e, "marriage");
      if (!child.empty()) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, const RawFam*>> families_of(const std::string& xref) const {
    std::vector<std::pair<std::string, const RawFam*>> out;
    auto it = index_.people.find(xref);
    if (it == index_.people.end()) return out;
    for (const auto& fams : it->second.fams) {
      auto fam = index_.families.find(fams);
      if (fam != index_.families.end()) out.emplace_back(fams, &fam->second);
    }
    return out;
  }

  const TreeIndex& index_;
  const ItalianPlaceTest& italian_;
};

LineResult::Forebear forebear_of(const LineBuilder& builder, const std::string& xref, int generation) {
  LinePerson p = builder.person(xref);
  LineResult::Forebear f;
  f.xref = xref;
  f.name = p.name;
  f.generation = generation;
  f.birth_place = p.birth ? p.birth->place : std::string();
  f.born_in_italy = p.born_in_italy;
  f.birth = p.birth;
  f.naturalization = p.naturalization;
  f.death = p.death;
  f.residences = p.residences;
  f.sex = p.sex;
  return f;
}

// The parents and grandparents of the applicant, father's side first.
std::vector<LineResult::Forebear> forebears_of(const LineBuilder& builder, const std::string& applicant) {
  std::vector<LineResult::Forebear> out;
  std::set<std::string> seen = {applicant};
  std::vector<std::string> parents;
  for (const auto& parent : builder.parents(applicant)) {
    if (!seen.insert(parent).second) continue;
    parents.push_back(parent);
    out.push_back(forebear_of(builder, parent, 1));
  }
  for (const auto& parent : parents)
    for (const auto& grandparent : builder.parents(parent))
      if (seen.insert(grandparent).second) out.push_back(forebear_of(builder, grandparent, 2));
  return out;
}

LineResult line_of(const LineBuilder& builder, const std::vector<std::string>& path, bool ancestor_found) {
  LineResult result;
  result.applicant = path.front();
  result.applicant_found = true;
  result.italian_ancestor_found = ancestor_found;
  for (size_t i = 0; i < path.size(); ++i) {
    LinePerson p = builder.person(path[i]);
    p.marriage = builder.marriage(path[i], i == 0 ? std::string() : path[i - 1]);
    p.is_applicant = i == 0;
    result.people.push_back(std::move(p));
  }
  if (ancestor_found) {
    bool fathers = true;
    bool mothers = true;
    for (size_t i = 1; i < result.people.size(); ++i) {
      fathers = fathers && result.people[i].sex == "M";
      mothers = mothers && result.people[i].sex == "F";
    }
    result.kind = fathers ? "paternal" : mothers ? "maternal" : "mixed";
  }
  return result;
}

std::vector<LineResult> build_lines(const TreeIndex& index, const std::string& applicant,
                                    const ItalianPlaceTest& italian) {
  std::vector<LineResult> lines;
  if (!index.people.count(applicant)) return lines;
  LineBuilder builder(index, italian);
  const auto forebears = forebears_of(builder, applicant);

  // Depth first, father before mother; each path ends at its first Italian-born person.
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> path = {applicant};
  std::function<void()> climb = [&] {
    if (paths.size() >= MAX_LINES * 4 || static_cast<int>(path.size()) > MAX_LINE_GENERATIONS) return;
    for (const auto& parent : builder.parents(path.back())) {
      if (std::find(path.begin(), path.end(), parent) != path.end()) continue;
      path.push_back(parent);
      if (builder.born_in_italy(parent)) {
        paths.push_back(path);
      } else {
        climb();
      }
      path.pop_back();
    }
  };
  climb();
  // Nearest first; the depth-first order already puts the father's side first at equal distance.
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  if (paths.size() > MAX_LINES) paths.resize(MAX_LINES);
  for (const auto& p : paths) {
    lines.push_back(line_of(builder, p, true));
    lines.back().forebears = forebears;
  }
  return lines;
}

LineResult build_line(const TreeIndex& index, const std::string& applicant, const ItalianPlaceTest& italian) {
  std::vector<LineResult> lines = build_lines(index, applicant, italian);
  if (!lines.empty()) return lines.front();
  LineResult result;
  result.applicant = applicant;
  if (!index.people.count(applicant)) return result;
  LineBuilder builder(index, italian);
  result = line_of(builder, {applicant}, false);
  result.forebears = forebears_of(builder, applicant);
  return result;
}

core::Json optional_event(const std::optional<LineEvent>& e) { return e ? e->to_json() : core::Json(nullptr); }

}  // namespace

core::Json LineEvent::to_json() const {
  core::Json j = core::Json::object();
  j["kind"] = kind;
  j["tag"] = tag;
  j["date"] = date.text;
  j["year"] = date.year() ? core::Json(*date.year()) : core::Json(nullptr);
  j["place"] = place;
  j["sources"] = sources;
  j["in_italy"] = in_italy;
  return j;
}

std::vector<std::string> LinePerson::missing() const {
  std::vector<std::string> out;
  if (!birth || !birth->date.known()) out.push_back(birth ? "birth date" : "birth");
  if (birth && birth->place.empty()) out.push_back("birth place");
  if (!marriage && !is_applicant) out.push_back("marriage");
  if (born_in_italy && !naturalization) out.push_back("naturalization");
  if (born_in_italy && !emigration) out.push_back("emigration");
  if (!death && !is_applicant) out.push_back("death");
  return out;
}

core::Json LinePerson::to_json() const {
  core::Json j = core::Json::object();
  j["xref"] = xref;
  j["name"] = name;
  j["given"] = given;
  j["surname"] = surname;
  j["aliases"] = aliases;
  j["sex"] = sex;
  j["born_in_italy"] = born_in_italy;
  j["birth"] = optional_event(birth);
  j["marriage"] = optional_event(marriage);
  j["naturalization"] = optional_event(naturalization);
  j["emigration"] = optional_event(emigration);
  j["death"] = optional_event(death);
  core::Json resi = core::Json::array();
  for (const auto& r : residences) resi.push_back(r.to_json());
  j["residences"] = std::move(resi);
  j["missing"] = missing();
  return j;
}

std::optional<int> LineResult::generations() const {
  if (!italian_ancestor_found) return std::nullopt;
  return static_cast<int>(people.size()) - 1;
}

core::Json LineResult::to_json() const {
  core::Json j = core::Json::object();
  j["applicant"] = applicant;
  j["applicant_found"] = applicant_found;
  j["italian_ancestor_found"] = italian_ancestor_found;
  j["italian_ancestor"] = italian_ancestor_found ? core::Json(people.back().xref) : core::Json(nullptr);
  j["generations"] = generations() ? core::Json(*generations()) : core::Json(nullptr);
  core::Json people_json = core::Json::array();
  for (const auto& p : people) people_json.push_back(p.to_json());
  j["kind"] = kind;
  j["people"] = std::move(people_json);
  core::Json forebears_json = core::Json::array();
  for (const auto& f : forebears) {
    forebears_json.push_back({{"xref", f.xref},
                              {"name", f.name},
                              {"generation", f.generation},
                              {"birth_place", f.birth_place},
                              {"born_in_italy", f.born_in_italy},
                              {"naturalization", optional_event(f.naturalization)},
                              {"death", optional_event(f.death)}});
  }
  j["forebears"] = std::move(forebears_json);
  return j;
}

LineResult find_line_in_text(std::string_view tree_text, const std::string& applicant_xref,
                             const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  scan_gedcom_text(tree_text, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_line(index, applicant_xref, italian);
}

LineResult find_line(const fs::path& tree, const std::string& applicant_xref, const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  std::error_code ec;
  if (fs::exists(tree, ec)) scan_gedcom_file(tree, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_line(index, applicant_xref, italian);
}

std::vector<LineResult> find_lines_in_text(std::string_view tree_text, const std::string& applicant_xref,
                                           const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  scan_gedcom_text(tree_text, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_lines(index, applicant_xref, italian);
}

std::vector<LineResult> find_lines(const fs::path& tree, const std::string& applicant_xref,
                                   const ItalianPlaceTest& italian) {
  TreeIndex index;
  GedcomScanOptions options;
  options.lenient = true;
  std::error_code ec;
  if (fs::exists(tree, ec)) scan_gedcom_file(tree, [&](const GedcomFields& f) { index.add(f); }, options);
  return build_lines(index, applicant_xref, italian);
}

bool tree_has_individual(const fs::path& tree, std::string_view xref) {
  std::error_code ec;
  if (!fs::exists(tree, ec)) return false;
  bool found = false;
  GedcomScanOptions options;
  options.lenient = true;
  scan_gedcom_file(
      tree, [&](const GedcomFields& f) { found = found || (f.level == 0 && f.tag == "INDI" && f.xref == xref); },
      options);
  return found;
}

}  // namespace vesk::truth
