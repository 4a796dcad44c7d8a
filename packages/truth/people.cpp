#include "truth/people.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_scan.hpp"

namespace vesk::truth {

namespace {

// Base letters of U+00C0..U+017F; empty where the character is not a letter with a base (× and ÷).
constexpr const char* LATIN_BASE[] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // U+00C0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "ss",  // U+00D0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // U+00E0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "y",   // U+00F0
    "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",   // U+0100
    "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",   // U+0110
    "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",   // U+0120
    "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l", // U+0130
    "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",   // U+0140
    "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s", // U+0150
    "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",   // U+0160
    "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",   // U+0170
};

const GedcomScanOptions LENIENT{.lenient = true};

// "Anna /Rossi/" -> "Anna Rossi": the slashes only mark the surname; runs of blanks become one.
std::string clean_name(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == '/') c = ' ';
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

void add_distinct(std::vector<std::string>& list, std::string_view value) {
  std::string_view trimmed = core::trim(value);
  if (trimmed.empty()) return;
  if (std::find(list.begin(), list.end(), trimmed) == list.end()) list.emplace_back(trimmed);
}

// Collects one INDI record's summary as its lines go by.
class SummaryBuilder {
 public:
  void start(std::string_view xref) {
    person_ = PersonSummary{};
    person_.xref = std::string(xref);
    christening_.clear();
    burial_.clear();
    fact_.clear();
  }

  void line(const GedcomFields& f) {
    if (f.level == 1) {
      fact_ = std::string(f.tag);
      if (f.tag == "NAME") {
        std::string name = clean_name(f.value);
        if (person_.name.empty() && person_.other_names.empty()) {
          person_.name = std::move(name);
        } else if (!name.empty()) {
          person_.other_names.push_back(std::move(name));
        }
      }
      return;
    }
    if (f.level != 2) return;
    if (f.tag == "PLAC") {
      add_distinct(person_.places, f.value);
    } else if (f.tag == "DATE") {
      std::string_view date = core::trim(f.value);
      if (fact_ == "BIRT" && person_.birth.empty()) person_.birth = std::string(date);
      if ((fact_ == "CHR" || fact_ == "BAPM") && christening_.empty()) christening_ = std::string(date);
      if (fact_ == "DEAT" && person_.death.empty()) person_.death = std::string(date);
      if (fact_ == "BURI" && burial_.empty()) burial_ = std::string(date);
    }
  }

  const PersonSummary& finish() {
    if (person_.birth.empty()) person_.birth = christening_;
    if (person_.death.empty()) person_.death = burial_;
    return person_;
  }

 private:
  PersonSummary person_;
  std::string christening_;
  std::string burial_;
  std::string fact_;
};

fs::path existing_tree(const vault::Project& project) {
  fs::path path = truth_ged_path(project);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("truth.ged not found for project " + project.id());
  return path;
}

// One line of a record kept for reading after the record ends.
struct RawLine {
  long long level = 0;
  std::string tag;
  std::string value;
  std::string xref;  // kept for the record's own line only
};

using Record = std::vector<RawLine>;

bool is_pointer(std::string_view value) { return value.size() > 2 && value.front() == '@' && value.back() == '@'; }

// A note as text: some online services export notes as HTML, which a reader should not see as tags. Line-breaking
// elements become line breaks, other tags go, and the common character references are decoded.
std::string html_to_text(std::string_view html) {
  if (html.find('<') == std::string_view::npos && html.find('&') == std::string_view::npos) return std::string(html);
  std::string out;
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      size_t close = html.find('>', i);
      if (close == std::string_view::npos) {
        out += html.substr(i);
        break;
      }
      std::string tag = core::lower_utf8(html.substr(i + 1, close - i - 1));
      std::string name = tag.substr(tag[0] == '/' ? 1 : 0);
      name = name.substr(0, name.find_first_of(" \t/"));
      bool breaks = name == "br" || name == "p" || name == "div" || name == "li" || name == "tr" ||
                    (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
      if (breaks && !out.empty() && out.back() != '\n') out += '\n';
      i = close + 1;
      continue;
    }
    if (c == '&') {
      static const std::pair<std::string_view, std::string_view> ENTITIES[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
          {"&nbsp;", " "}};
      bool done = false;
      for (const auto& [entity, plain] : ENTITIES) {
        if (html.substr(i, entity.size()) == entity) {
          out += plain;
          i += entity.size();
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += c;
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The facts of a record (its level-1 lines but those in `skip`) with the lines under them; citations on the
// record itself go to `record_citations`. CONT and CONC continue the text of the line above them.
std::vector<PersonFact> facts_of(const Record& record, const std::set<std::string_view>& skip,
                                 std::vector<Citation>* record_citations) {
  std::vector<PersonFact> facts;
  PersonFact* fact = nullptr;
  Citation* citation = nullptr;
  std::string* text = nullptr;  // the value CONT and CONC extend
  bool skipping = false;
  for (size_t i = 1; i < record.size(); ++i) {
    const RawLine& line = record[i];
    if (line.level <= 1) {
      fact = nullptr;
      citation = nullptr;
      text = nullptr;
      skipping = false;
    }
    if (line.level == 1) {
      if (line.tag == "SOUR") {
        if (record_citations) {
          record_citations->push_back(Citation{});
          citation = &record_citations->back();
          if (is_pointer(line.value)) {
            citation->source = LinkedRecord{line.value, "", false};
          } else {
            citation->text = line.value;
            text = &citation->text;
          }
        }
        continue;
      }
      if (skip.count(line.tag)) {
        skipping = true;
        continue;
      }
      facts.push_back(PersonFact{line.tag, line.value, "", "", "", {}, {}});
      fact = &facts.back();
      text = &fact->value;
      continue;
    }
    if (skipping) continue;
    if (line.tag == "CONT" || line.tag == "CONC") {
      if (text) *text += (line.tag == "CONT" ? "\n" : "") + line.value;
      continue;
    }
    if (line.level == 2 && fact) {
      citation = nullptr;
      text = nullptr;
      if (line.tag == "DATE") {
        fact->date = line.value;
      } else if (line.tag == "PLAC") {
        fact->place = line.value;
      } else if (line.tag == "TYPE") {
        fact->type = line.value;
      } else if (line.tag == "NOTE") {
        fact->notes.push_back(line.value);
        text = &fact->notes.back();
      } else if (fact->tag == "OBJE" && line.tag == "FILE") {
        // A media link shows its file, and its title as the type.
        fact->value = line.value;
      } else if (fact->tag == "OBJE" && line.tag == "TITL") {
        fact->type = line.value;
        text = &fact->type;
      } else if (line.tag == "SOUR") {
        fact->citations.push_back(Citation{});
        citation = &fact->citations.back();
        if (is_pointer(line.value)) {
          citation->source = LinkedRecord{line.value, "", false};
        } else {
          citation->text = line.value;
          text = &citation->text;
        }
      }
      continue;
    }
    if (fact && fact->tag == "OBJE" && line.level == 3 && line.tag == "TITL" && fact->type.empty()) {
      fact->type = line.value;  // GEDCOM 5.5.1 puts the title under FILE
      text = &fact->type;
      continue;
    }
    if (citation && line.tag == "PAGE" && citation->page.empty()) citation->page = line.value;
  }
  return facts;
}

core::Json linked_json(const LinkedRecord& record, const char* label_key) {
  core::Json out = core::Json::object();
  out["xref"] = record.xref;
  out[label_key] = record.found ? core::Json(record.label) : core::Json();
  return out;
}

core::Json citations_json(const std::vector<Citation>& citations) {
  core::Json out = core::Json::array();
  for (const auto& c : citations) {
    core::Json item = c.source ? linked_json(*c.source, "title") : core::Json::object();
    if (!c.source) item["text"] = c.text;
    item["page"] = c.page;
    out.push_back(std::move(item));
  }
  return out;
}

core::Json facts_json(const std::vector<PersonFact>& facts) {
  core::Json out = core::Json::array();
  for (const auto& f : facts) {
    core::Json item = core::Json::object();
    item["tag"] = f.tag;
    item["value"] = f.value;
    item["date"] = f.date;
    item["place"] = f.place;
    item["type"] = f.type;
    item["notes"] = f.notes;
    item["sources"] = citations_json(f.citations);
    out.push_back(std::move(item));
  }
  return out;
}

core::Json people_json(const std::vector<LinkedRecord>& people) {
  core::Json out = core::Json::array();
  for (const auto& p : people) out.push_back(linked_json(p, "name"));
  return out;
}

// Every LinkedRecord of the detail, so that the second pass can fill in names and titles.
std::vector<LinkedRecord*> links_of(PersonDetail& detail) {
  std::vector<LinkedRecord*> links;
  auto add_citations = [&](std::vector<Citation>& citations) {
    for (auto& c : citations) {
      if (c.source) links.push_back(&*c.source);
    }
  };
  auto add_facts = [&](std::vector<PersonFact>& facts) {
    for (auto& f : facts) add_citations(f.citations);
  };
  add_facts(detail.facts);
  add_citations(detail.citations);
  for (auto& family : detail.families) {
    for (auto& p : family.parents) links.push_back(&p);
    for (auto& c : family.children) links.push_back(&c);
    add_facts(family.facts);
  }
  return links;
}

}  // namespace

std::string_view detail::latin_base(char32_t c) {
  return c >= 0xC0 && c <= 0x17F ? std::string_view(LATIN_BASE[c - 0xC0]) : std::string_view();
}

std::string PersonSummary::life_span() const {
  if (!birth.empty() && !death.empty()) return birth + "\u2013" + death;
  if (!birth.empty()) return "b. " + birth;
  if (!death.empty()) return "d. " + death;
  return {};
}

core::Json PersonSummary::to_json() const {
  core::Json out = core::Json::object();
  out["xref"] = xref;
  out["name"] = name;
  out["birth"] = birth;
  out["death"] = death;
  out["places"] = places;
  return out;
}

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t c = core::next_code_point(text, pos);
    if (c >= 0x300 && c <= 0x36F) continue;  // combining marks: text written decomposed folds like composed text
    if (std::string_view base = detail::latin_base(c); !base.empty()) {
      out += base;
      continue;
    }
    out += core::lower_utf8(text.substr(start, pos - start));
  }
  return out;
}

bool person_matches(const PersonSummary& person, std::string_view query) {
  std::string haystack = person.xref + "\n" + person.name;
  for (const auto& n : person.other_names) haystack += "\n" + n;
  for (const auto& p : person.places) haystack += "\n" + p;
  haystack = fold_for_search(haystack);
  std::string folded = fold_for_search(query);
  std::string_view rest = folded;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t,");
    std::string_view word = rest.substr(0, end);
    if (haystack.find(word) == std::string::npos) return false;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return true;
}

void scan_people(const fs::path& tree, const std::function<void(const PersonSummary&)>& on_person) {
  SummaryBuilder builder;
  bool in_person = false;
  scan_gedcom_file(
      tree,
      [&](const GedcomFields& f) {
        if (f.level == 0) {
          if (in_person) on_person(builder.finish());
          in_person = f.tag == "INDI" && !f.xref.empty();
          if (in_person) builder.start(f.xref);
          return;
        }
        if (in_person) builder.line(f);
      },
      LENIENT);
  if (in_person) on_person(builder.finish());
}

void list_people(const vault::Project& project, const std::optional<std::string>& search,
                 const std::function<void(const PersonSummary&)>& on_person) {
  fs::path tree = existing_tree(project);
  bool filtered = search && !core::trim(*search).empty();
  scan_people(tree, [&](const PersonSummary& person) {
    if (!filtered || person_matches(person, *search)) on_person(person);
  });
}

std::string normalize_xref(std::string_view text) {
  std::string_view t = core::trim(text);
  if (is_pointer(t)) return std::string(t);
  if (t.empty()) throw core::InvalidValue("person xref must not be empty");
  return "@" + std::string(t) + "@";
}

PersonDetail read_person(const fs::path& tree, const std::string& xref) {
  // First pass: the person's record and every family naming them; other records are passed over unkept.
  enum class Keep { none, person, family };
  Keep keep = Keep::none;
  Record person;
  Record family;
  std::vector<std::pair<std::string, Record>> families;  // role, record
  auto end_family = [&]() {
    if (keep != Keep::family) return;
    std::string role;
    for (const auto& line : family) {
      if (line.level != 1 || line.value != xref) continue;
      if (line.tag == "HUSB" || line.tag == "WIFE") role = "spouse";
      if (line.tag == "CHIL" && role.empty()) role = "child";
    }
    if (!role.empty()) families.emplace_back(role, std::move(family));
    family.clear();
  };
  bool found = false;
  scan_gedcom_file(
      tree,
      [&](const GedcomFields& f) {
        if (f.level == 0) {
          end_family();
          keep = Keep::none;
          if (f.tag == "FAM") {
            keep = Keep::family;
          } else if (f.tag == "INDI" && f.xref == xref && !found) {
            keep = Keep::person;
            found = true;
          }
        }
        if (keep == Keep::none) return;
        (keep == Keep::person ? person : family)
            .push_back(RawLine{f.level, std::string(f.tag), std::string(f.value),
                               f.level == 0 ? std::string(f.xref) : std::string()});
      },
      LENIENT);
  end_family();
  if (!found) throw core::NotFound("person not found: " + xref);

  PersonDetail detail;
  // The summary is built from the same lines a listing reads.
  SummaryBuilder builder;
  builder.start(xref);
  for (size_t i = 1; i < person.size(); ++i) {
    GedcomFields f;
    f.level = person[i].level;
    f.tag = person[i].tag;
    f.value = person[i].value;
    builder.line(f);
  }
  detail.summary = builder.finish();
  static const std::set<std::string_view> PERSON_LINKS = {"FAMC", "FAMS", "CHAN"};
  static const std::set<std::string_view> FAMILY_LINKS = {"HUSB", "WIFE", "CHIL", "CHAN"};
  detail.facts = facts_of(person, PERSON_LINKS, &detail.citations);
  // As a child first: the family one was born into reads before the ones one founded.
  for (const char* role : {"child", "spouse"}) {
    for (const auto& [family_role, record] : families) {
      if (family_role != role) continue;
      FamilyLink link;
      link.xref = record.front().xref;
      link.role = family_role;
      for (const auto& line : record) {
        if (line.level != 1 || line.value == xref) continue;
        if (line.tag == "HUSB" || line.tag == "WIFE") link.parents.push_back(LinkedRecord{line.value, "", false});
        if (line.tag == "CHIL") link.children.push_back(LinkedRecord{line.value, "", false});
      }
      link.facts = facts_of(record, FAMILY_LINKS, nullptr);
      detail.families.push_back(std::move(link));
    }
  }

  // Second pass: the names of the people and the titles of the sources the record and its families point to,
  // the texts of shared notes and the files of media records.
  std::vector<LinkedRecord*> links = links_of(detail);
  std::unordered_map<std::string, std::vector<LinkedRecord*>> wanted;
  for (LinkedRecord* link : links) wanted[link->xref].push_back(link);
  std::unordered_map<std::string, std::vector<std::string*>> notes;  // NOTE record -> the texts pointing to it
  std::unordered_map<std::string, std::vector<PersonFact*>> media;   // OBJE record -> the facts pointing to it
  auto collect = [&](std::vector<PersonFact>& facts) {
    for (auto& f : facts) {
      if (f.tag == "NOTE" && is_pointer(f.value)) notes[f.value].push_back(&f.value);
      if (f.tag == "OBJE" && is_pointer(f.value)) media[f.value].push_back(&f);
      for (auto& n : f.notes)
        if (is_pointer(n)) notes[n].push_back(&n);
    }
  };
  collect(detail.facts);
  for (auto& fam : detail.families) collect(fam.facts);
  if (!wanted.empty() || !notes.empty() || !media.empty()) {
    std::vector<LinkedRecord*>* filling = nullptr;
    bool is_source = false;
    bool labelled = false;
    bool in_title = false;  // CONC and CONT continue a source title
    std::string title;
    std::vector<std::string*>* note_targets = nullptr;
    std::string note_text;
    std::vector<PersonFact*>* media_targets = nullptr;
    std::string media_file, media_title;
    int media_file_level = 0;
    std::unordered_set<std::string> done;  // the first record of an xref is the one a reader finds
    auto label = [&](std::string text) {
      for (LinkedRecord* link : *filling) link->label = text;
      labelled = true;
    };
    auto finish = [&]() {
      if (filling && in_title) label(std::string(core::trim(title)));
      in_title = false;
      if (note_targets)
        for (std::string* target : *note_targets) *target = note_text;
      note_targets = nullptr;
      if (media_targets) {
        for (PersonFact* fact : *media_targets) {
          fact->value = media_file.empty() ? fact->value : media_file;
          fact->type = media_title;
        }
      }
      media_targets = nullptr;
      filling = nullptr;
    };
    scan_gedcom_file(
        tree,
        [&](const GedcomFields& f) {
          if (f.level == 0) {
            finish();
            if (f.xref.empty()) return;
            std::string id(f.xref);
            if (f.tag == "NOTE") {
              auto it = notes.find(id);
              if (it == notes.end() || !done.insert(id).second) return;
              note_targets = &it->second;
              note_text = std::string(f.value);
              return;
            }
            if (f.tag == "OBJE") {
              auto it = media.find(id);
              if (it == media.end() || !done.insert(id).second) return;
              media_targets = &it->second;
              media_file.clear();
              media_title.clear();
              return;
            }
            auto it = wanted.find(id);
            if (it == wanted.end() || (f.tag != "INDI" && f.tag != "SOUR")) return;
            if (!it->second.empty() && it->second.front()->found) return;
            filling = &it->second;
            for (LinkedRecord* link : *filling) link->found = true;
            is_source = f.tag == "SOUR";
            labelled = false;
            return;
          }
          if (note_targets) {
            if (f.level == 1 && (f.tag == "CONC" || f.tag == "CONT")) {
              note_text += (f.tag == "CONT" ? "\n" : "") + std::string(f.value);
            }
            return;
          }
          if (media_targets) {
            if (f.tag == "FILE" && media_file.empty()) {
              media_file = std::string(f.value);
              media_file_level = f.level;
            } else if (f.tag == "TITL" && media_title.empty() && (f.level == 1 || f.level == media_file_level + 1)) {
              media_title = std::string(f.value);
            }
            return;
          }
          if (!filling) return;
          if (in_title) {
            if (f.level == 2 && (f.tag == "CONC" || f.tag == "CONT")) {
              title += (f.tag == "CONT" ? " " : "") + std::string(f.value);
              return;
            }
            label(std::string(core::trim(title)));
            in_title = false;
          }
          if (f.level != 1 || labelled) return;
          if (!is_source && f.tag == "NAME") label(clean_name(f.value));
          if (is_source && f.tag == "TITL") {
            in_title = true;
            title = std::string(f.value);
          }
        },
        LENIENT);
    finish();
  }
  // HTML in notes is shown as its text.
  auto plain = [](std::vector<PersonFact>& facts) {
    for (auto& f : facts) {
      if (f.tag == "NOTE") f.value = html_to_text(f.value);
      for (auto& n : f.notes) n = html_to_text(n);
    }
  };
  plain(detail.facts);
  for (auto& fam : detail.families) plain(fam.facts);
  return detail;
}

core::Json PersonDetail::to_json() const {
  core::Json out = summary.to_json();
  out["other_names"] = summary.other_names;
  out["facts"] = facts_json(facts);
  out["sources"] = citations_json(citations);
  core::Json family_list = core::Json::array();
  for (const auto& family : families) {
    core::Json item = core::Json::object();
    item["xref"] = family.xref;
    item["role"] = family.role;
    item["parents"] = people_json(family.parents);
    item["children"] = people_json(family.children);
    item["facts"] = facts_json(family.facts);
    family_list.push_back(std::move(item));
  }
  out["families"] = std::move(family_list);
  core::Json proposal_list = core::Json::array();
  for (const auto& p : proposals) proposal_list.push_back(p.to_json());
  out["proposals"] = std::move(proposal_list);
  core::Json packet_list = core::Json::array();
  for (const auto& p : packets) packet_list.push_back(p.to_json());
  out["packets"] = std::move(packet_list);
  return out;
}

PersonDetail show_person(const vault::Project& project, const std::string& xref) {
  std::string wanted = normalize_xref(xref);
  PersonDetail detail = read_person(existing_tree(project), wanted);
  for (auto& proposal : review_proposals(project, std::string("pending"))) {
    if (detail::proposal_xref(proposal) == wanted) detail.proposals.push_back(std::move(proposal));
  }
  for (auto& packet : list_evidence_packets(project)) {
    const std::vector<core::Json>& refs = packet.person_refs;
    if (std::any_of(refs.begin(), refs.end(), [&](const core::Json& r) { return r.is_string() && r == wanted; })) {
      detail.packets.push_back(std::move(packet));
    }
  }
  return detail;
}

}  // namespace vesk::truth
