#include "share/detail.hpp"

#include <algorithm>
#include <array>

namespace vesk::share::detail {

namespace {

using Tags = std::vector<std::string_view>;

// Life events and facts a public site shows for a person known to have died.
const Tags PERSON_EVENTS = {"BIRT", "CHR",  "BAPM", "CHRA", "DEAT", "BURI", "CREM", "ADOP", "CONF", "FCOM",
                            "BARM", "BASM", "BLES", "ORDN", "NATU", "EMIG", "IMMI", "CENS", "PROB", "WILL",
                            "GRAD", "RETI", "EVEN", "RESI", "OCCU", "EDUC", "RELI", "TITL", "NATI"};
const Tags FAMILY_EVENTS = {"MARR", "MARB", "MARC", "MARL", "MARS", "ENGA", "DIV", "DIVF", "ANUL", "CENS", "EVEN",
                            "RESI"};
// What an event may hold: when, where, what kind, the age and cause of a death, notes, sources and media.
const Tags EVENT_DETAIL = {"DATE", "PLAC", "TYPE", "AGE", "CAUS", "NOTE", "SOUR", "OBJE"};
const Tags TEXT_DETAIL = {"CONT", "CONC"};

bool in(const Tags& tags, std::string_view tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

// The level-1 tags a record of this kind keeps; empty for a record kind that is never published.
Tags record_tags(std::string_view kind) {
  if (kind == "INDI") {
    Tags t = PERSON_EVENTS;
    for (auto tag : {"NAME", "SEX", "FAMC", "FAMS", "NOTE", "SOUR", "OBJE"}) t.emplace_back(tag);
    return t;
  }
  if (kind == "FAM") {
    Tags t = FAMILY_EVENTS;
    for (auto tag : {"HUSB", "WIFE", "CHIL", "NCHI", "NOTE", "SOUR", "OBJE"}) t.emplace_back(tag);
    return t;
  }
  if (kind == "SOUR") return {"TITL", "AUTH", "PUBL", "ABBR", "TEXT", "REPO", "NOTE", "OBJE"};
  if (kind == "NOTE" || kind == "SNOTE") return {"CONT", "CONC", "SOUR"};
  if (kind == "OBJE") return {"FILE", "FORM", "TITL", "NOTE", "SOUR"};
  if (kind == "REPO") return {"NAME", "NOTE"};
  if (kind == "HEAD") return {"SOUR", "GEDC", "CHAR", "LANG", "FILE"};
  if (kind == "TRLR") return {};
  return {};
}

// What a structure under a kept one may hold, by the kept one's tag (and, for the header, its own table).
bool child_allowed(std::string_view record, std::string_view parent, int parent_level, std::string_view tag) {
  if (record == "HEAD") return parent_level == 1 && (tag == "VERS" || tag == "NAME" || tag == "FORM");
  if (parent_level == 1 && (in(PERSON_EVENTS, parent) || in(FAMILY_EVENTS, parent)) && record != "SOUR" &&
      record != "OBJE" && record != "REPO") {
    return in(EVENT_DETAIL, tag);
  }
  if (parent == "NAME") return in({"GIVN", "SURN", "NPFX", "NSFX", "SPFX", "NICK", "TYPE", "NOTE", "SOUR"}, tag);
  if (parent == "FAMC") return tag == "PEDI";
  if (parent == "SOUR") return in({"PAGE", "QUAY", "NOTE"}, tag) || (record == "NOTE" && in(TEXT_DETAIL, tag));
  if (parent == "PLAC") return tag == "MAP" || tag == "FORM";
  if (parent == "MAP") return tag == "LATI" || tag == "LONG";
  if (parent == "OBJE") return in({"FILE", "FORM", "TITL"}, tag);
  if (parent == "FILE") return tag == "FORM" || tag == "TITL";
  if (parent == "FORM") return tag == "TYPE" || tag == "MEDI";
  if (parent == "REPO") return tag == "CALN";
  if (parent == "CALN") return tag == "MEDI";
  if (in({"NOTE", "SNOTE", "TEXT", "TITL", "PAGE", "AUTH", "PUBL", "ABBR", "CAUS", "PLAC"}, parent)) {
    return in(TEXT_DETAIL, tag);
  }
  return false;
}

// The xref a pointer line names, with the white space around it trimmed; empty when the value is no pointer.
std::string pointer_value(std::string_view value) {
  std::string v = strip(value);
  if (v.size() > 2 && v.front() == '@' && v.back() == '@' && v.find('@', 1) == v.size() - 1) return v;
  return {};
}

}  // namespace

void allow_list_into(const std::string* lines, size_t count, const LivingIndex& index, std::vector<std::string>& out,
                     std::map<std::string, size_t, std::less<>>& left_out) {
  if (count == 0) return;
  GedLine head = parse_ged_line(lines[0]);
  const std::string kind(head.tag);
  const Tags level1 = record_tags(kind);
  if (head.level != 0 || (level1.empty() && kind != "TRLR")) {
    for (size_t i = 0; i < count; ++i) ++left_out[std::string(parse_ged_line(lines[i]).tag)];
    return;
  }
  out.push_back(lines[0]);
  // The tags of the kept structures that enclose the current line, by level.
  std::vector<std::string> kept_path = {kind};
  int skip_below = -1;
  for (size_t i = 1; i < count; ++i) {
    GedLine g = parse_ged_line(lines[i]);
    if (skip_below >= 0 && (g.level < 0 || g.level > skip_below)) {
      ++left_out[std::string(g.tag)];
      continue;
    }
    skip_below = -1;
    bool keep = g.level >= 1 && static_cast<size_t>(g.level) <= kept_path.size();
    if (keep) {
      kept_path.resize(static_cast<size_t>(g.level));
      keep = g.level == 1 ? in(level1, g.tag) : child_allowed(kind, kept_path.back(), g.level - 1, g.tag);
    }
    // A pointer to a record that goes with a living person goes too, and so does a bare child link's detail.
    if (keep) {
      std::string target = pointer_value(g.value);
      if (target.empty() && in({"FAMC", "FAMS", "HUSB", "WIFE", "CHIL"}, g.tag)) keep = false;
      if (!target.empty() && index.hidden(target)) keep = false;
      if (!target.empty() && !in({"FAMC", "FAMS", "HUSB", "WIFE", "CHIL", "SOUR", "OBJE", "NOTE", "SNOTE", "REPO"}, g.tag)) {
        keep = false;
      }
    }
    if (!keep) {
      ++left_out[std::string(g.tag)];
      skip_below = g.level < 0 ? 0 : g.level;
      continue;
    }
    kept_path.emplace_back(g.tag);
    if (kind == "FAM" && g.level == 1 && (g.tag == "CHIL" || g.tag == "HUSB" || g.tag == "WIFE")) {
      // Only the link: its detail (relationship to the parents, notes) may belong to a living child.
      out.push_back("1 " + std::string(g.tag) + " " + pointer_value(g.value));
      skip_below = 1;
      continue;
    }
    out.push_back(lines[i]);
  }
}

}  // namespace vesk::share::detail
