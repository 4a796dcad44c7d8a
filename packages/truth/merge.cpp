// How an approved fact lands on a person's record: beside what the tree holds, never over it, with a source
// citation in the form desktop genealogy programs read (a SOUR record, a citation with PAGE, DATA/TEXT, OBJE
// and QUAY under the event).

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/gedcom_internal.hpp"
#include "truth/places.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

namespace {

using gedcom_detail::break_len;
using gedcom_detail::is_blank;

// A date or place is text (a bare number such as a year is read as its digits); null or missing means none.
std::optional<std::string> fact_text(const core::Json& fact, const char* key) {
  if (!fact.contains(key) || fact[key].is_null()) return std::nullopt;
  const core::Json& value = fact[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return core::json_as_text(value);
  throw core::InvalidValue(std::string("proposal fact.") + key + " must be text");
}

int date_precision(std::string_view date) { return parse_gedcom_date(date).precision_rank(); }

bool loses_precision(const std::string& field, const std::string& current, const std::string& proposed) {
  if (field == "DATE") {
    int was = date_precision(current), now = date_precision(proposed);
    return was > 0 && now > 0 && now < was;
  }
  if (field == "PLAC") {
    if (place_parts(proposed).size() < place_parts(current).size()) return true;
    return proposed.size() < current.size() &&
           core::upper_ascii(current).find(core::upper_ascii(proposed)) != std::string::npos;
  }
  return false;
}

enum class Agreement { agrees, missing, differs };

std::string squeezed_upper(std::string_view text) {
  std::string out;
  for (std::string_view w : core::words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += core::upper_ascii(w);
  }
  return out;
}

// A proposed date agrees with the tree's when it says the same, or less precisely the same (the tree's
// date lies inside the proposed span: "1901" agrees with "12 MAR 1901").
Agreement compare_date(const GedcomLine& event, const std::string& proposed) {
  const GedcomLine* line = event.child("DATE");
  if (!line || is_blank(line->value)) return Agreement::missing;
  if (squeezed_upper(line->value) == squeezed_upper(proposed)) return Agreement::agrees;
  DateSpan tree = parse_gedcom_date(line->value), given = parse_gedcom_date(proposed);
  if (tree.earliest && tree.latest && given.earliest && given.latest && tree.calendar == given.calendar &&
      *given.earliest <= *tree.earliest && *tree.latest <= *given.latest) {
    return Agreement::agrees;
  }
  return Agreement::differs;
}

// A proposed place agrees when it folds to the same text, or names the same place less fully (its parts
// are the tree's first parts: "Calitri" agrees with "Calitri, Avellino, Italia").
Agreement compare_place(const GedcomLine& event, const std::string& proposed) {
  const GedcomLine* line = event.child("PLAC");
  if (!line || is_blank(line->value)) return Agreement::missing;
  std::vector<std::string> tree = place_parts(line->value), given = place_parts(proposed);
  if (given.empty() || given.size() > tree.size()) return Agreement::differs;
  for (size_t i = 0; i < given.size(); ++i) {
    if (fold_place_text(given[i]) != fold_place_text(tree[i])) return Agreement::differs;
  }
  return Agreement::agrees;
}

// A value written into the tree must read back as one line: breaks become spaces.
std::string one_line(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = break_len(text, i)) {
      out.push_back(' ');
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  return std::string(core::trim(out));
}

// GEDCOM lines stay well under the 255 characters a line may hold; longer text goes on in CONC lines, cut
// between two characters that are not blanks (readers drop blanks at the ends of lines).
constexpr size_t MAX_VALUE_BYTES = 200;

size_t cut_point(std::string_view text) {
  if (text.size() <= MAX_VALUE_BYTES) return text.size();
  size_t cut = MAX_VALUE_BYTES;
  auto boundary = [&](size_t k) { return (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80; };
  for (size_t k = cut; k > MAX_VALUE_BYTES / 2; --k) {
    if (boundary(k) && text[k] != ' ' && text[k - 1] != ' ') return k;
  }
  while (cut > 1 && !boundary(cut)) --cut;
  return cut;
}

// Add `tag` with text that may hold line breaks (CONT) and be long (CONC) under `parent`.
void add_text(GedcomLine& parent, const std::string& tag, std::string_view text) {
  const long long level = parent.level + 1;
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = break_len(text, i)) {
      lines.push_back(current);
      current.clear();
      i += n;
    } else {
      current.push_back(text[i++]);
    }
  }
  lines.push_back(current);
  while (lines.size() > 1 && is_blank(lines.back())) lines.pop_back();
  GedcomLine head{level, {}, tag, {}, {}};
  bool first = true;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    bool first_piece = true;
    do {
      size_t cut = cut_point(rest);
      std::string piece(rest.substr(0, cut));
      rest.remove_prefix(cut);
      if (first) {
        head.value = piece;
      } else {
        head.children.push_back(GedcomLine{level + 1, {}, first_piece ? "CONT" : "CONC", piece, {}});
      }
      first = false;
      first_piece = false;
    } while (!rest.empty());
  }
  parent.children.push_back(std::move(head));
}

void add_line(GedcomLine& parent, const std::string& tag, const std::string& value) {
  parent.children.push_back(GedcomLine{parent.level + 1, {}, tag, value, {}});
}

void set_levels(GedcomLine& line, long long level) {
  line.level = level;
  for (GedcomLine& child : line.children) set_levels(child, level + 1);
}

// The text of a PLAC line's own sub-lines (map, form), kept in a note when the place is replaced.
std::string place_details(const GedcomLine& plac) {
  std::string out;
  std::function<void(const GedcomLine&)> walk = [&](const GedcomLine& line) {
    for (const GedcomLine& child : line.children) {
      out += (out.empty() ? "" : " ") + child.tag + (child.value.empty() ? "" : " " + child.value);
      walk(child);
    }
  };
  walk(plac);
  return out;
}

}  // namespace

bool is_once_only_fact(std::string_view tag) {
  static const std::set<std::string, std::less<>> ONCE = {"BIRT", "CHR", "DEAT", "BURI", "CREM", "SEX"};
  return ONCE.count(tag) > 0;
}

std::string describe_merge(MergeKind kind, const std::string& tag) {
  switch (kind) {
    case MergeKind::cites_existing:
      return "the tree holds this " + tag + ": approving adds a source citation to that event";
    case MergeKind::completes_existing:
      return "approving adds the missing value and a source citation to the tree's " + tag;
    case MergeKind::further_event:
      return "the tree's " + tag + " says otherwise: approving adds a further " + tag +
             " event with its citation, the tree's stays first (preferred); --replace puts the proposed value "
             "in its place instead";
    case MergeKind::replaces_value:
      return "approving with --replace puts the proposed value in the tree's " + tag +
             "; the earlier value is kept in a note of the new citation";
    case MergeKind::new_event:
      break;
  }
  return "approving adds a new " + tag + " event with its citation";
}

namespace detail {

std::string proposal_xref(const Proposal& proposal) { return proposal.xref.value_or(""); }

GedcomLine text_line(long long level, const std::string& tag, std::string_view text) {
  GedcomLine holder{level - 1, {}, "X", {}, {}};
  add_text(holder, tag, text);
  return std::move(holder.children.front());
}

GedcomLine citation_line(const CitationParts& parts) {
  GedcomLine cite{0, {}, "SOUR", parts.source_xref, {}};
  if (!parts.page.empty()) add_line(cite, "PAGE", one_line(parts.page).substr(0, 248));
  if (!is_blank(parts.transcript)) {
    add_line(cite, "DATA", "");
    add_text(cite.children.back(), "TEXT", core::trim(parts.transcript));
  }
  for (const std::string& media : parts.media_xrefs) add_line(cite, "OBJE", media);
  for (const std::string& note : parts.notes) add_text(cite, "NOTE", note);
  if (parts.quay) add_line(cite, "QUAY", std::to_string(*parts.quay));
  return cite;
}

FactMerge merge_fact(GedcomLine& indi, const Proposal& proposal, const CitationParts& parts,
                     const ApproveOptions& options) {
  if (indi.tag != "INDI") {
    throw core::NotFound("INDI not found in truth.ged: " + core::json_as_text(proposal.member("xref")));
  }
  const core::Json fact = proposal.fact.is_object() ? proposal.fact : core::Json::object();
  if (!fact.contains("tag") || !fact["tag"].is_string() || fact["tag"].get_ref<const std::string&>().empty()) {
    throw core::InvalidValue("proposal fact.tag required");
  }
  const std::string tag = fact["tag"].get<std::string>();
  if (!gedcom_detail::is_valid_tag(tag)) throw core::InvalidValue("invalid GEDCOM tag: '" + tag + "'");
  std::optional<std::string> date = fact_text(fact, "date");
  if (date && !is_blank(*date)) date = iso_date_to_gedcom(*date);
  std::optional<std::string> place = fact_text(fact, "place");
  if (date && is_blank(*date)) date.reset();
  if (place && is_blank(*place)) place.reset();
  // Values go in as single lines: a crafted proposal cannot add records to the tree.
  for (const auto* value : {&date, &place}) {
    if (*value && (!core::is_valid_utf8(**value) || gedcom_detail::contains_break(**value))) {
      throw core::InvalidValue("GEDCOM value must be one line of UTF-8 text: '" + core::visible_text(**value) + "'");
    }
  }
  const bool once = is_once_only_fact(tag);
  if (options.replace && !once) {
    throw core::InvalidValue("--replace applies to a fact a person has once (BIRT, CHR, DEAT, BURI, CREM); a " +
                             tag + " is added beside the tree's as a new event");
  }
  const std::string provenance =
      "from evidence " + core::json_as_text(proposal.member("evidence_packet_id")) + "; HUMAN_GATE approved";

  std::vector<size_t> events;
  for (size_t i = 0; i < indi.children.size(); ++i) {
    if (indi.children[i].tag == tag) events.push_back(i);
  }
  struct Verdict {
    Agreement date = Agreement::agrees, place = Agreement::agrees;
    bool any(Agreement a) const { return date == a || place == a; }
  };
  auto judge = [&](const GedcomLine& event) {
    Verdict v;
    if (date) v.date = compare_date(event, *date);
    if (place) v.place = compare_place(event, *place);
    return v;
  };

  FactMerge out;
  std::optional<size_t> target;
  for (size_t i : events) {
    Verdict v = judge(indi.children[i]);
    if (!v.any(Agreement::differs) && !v.any(Agreement::missing)) {
      target = i;
      out.kind = MergeKind::cites_existing;
      break;
    }
  }
  if (!target && !events.empty()) {
    // Missing values are filled in only on an event the proposal already agrees with in part (or on the
    // one event of a once-only fact): another residence is not this one.
    for (size_t i : events) {
      Verdict v = judge(indi.children[i]);
      bool partly = (date && v.date == Agreement::agrees) || (place && v.place == Agreement::agrees);
      if (!v.any(Agreement::differs) && (partly || (once && i == events.front()))) {
        target = i;
        out.kind = MergeKind::completes_existing;
        break;
      }
    }
  }
  if (!target && !events.empty() && once) {
    out.kind = options.replace ? MergeKind::replaces_value : MergeKind::further_event;
    if (options.replace) target = events.front();
  }

  // What the reviewer sees: each given value beside the one of the event it meets (the first event of a
  // once-only fact when a further one is added).
  const GedcomLine* shown = target ? &indi.children[*target]
                                   : (once && !events.empty() ? &indi.children[events.front()] : nullptr);
  auto consider = [&](const char* field, const std::optional<std::string>& value) {
    if (!value) return;
    FactChange change{tag, field, std::nullopt, *value, false, false, false};
    if (shown) {
      if (const GedcomLine* line = shown->child(field); line && !is_blank(line->value)) change.current = line->value;
    }
    Agreement a = shown ? (std::string(field) == "DATE" ? compare_date(*shown, *value) : compare_place(*shown, *value))
                        : Agreement::missing;
    if (a == Agreement::differs) {
      change.differs = true;
      change.replaces = out.kind == MergeKind::replaces_value;
      change.loses_precision = loses_precision(field, *change.current, *value);
    }
    out.changes.push_back(std::move(change));
  };
  consider("DATE", date);
  consider("PLAC", place);

  if (target) {
    GedcomLine& event = indi.children[*target];
    CitationParts cited = parts;
    cited.notes.insert(cited.notes.begin(), provenance);
    for (const char* field : {"DATE", "PLAC"}) {
      const std::optional<std::string>& value = std::string(field) == "DATE" ? date : place;
      if (!value) continue;
      GedcomLine* line = event.child(field);
      if (!line) {
        // Beside the event's other values, before its notes and citations.
        auto at = std::find_if(event.children.begin(), event.children.end(), [](const GedcomLine& c) {
          return c.tag == "SOUR" || c.tag == "NOTE" || c.tag == "OBJE";
        });
        event.children.insert(at, GedcomLine{event.level + 1, {}, field, *value, {}});
      } else if (is_blank(line->value)) {
        line->value = *value;
      } else if (out.kind == MergeKind::replaces_value &&
                 (std::string(field) == "DATE" ? compare_date(event, *value) : compare_place(event, *value)) ==
                     Agreement::differs) {
        std::string earlier = "earlier " + std::string(field) + " of this " + tag + ": " + line->value;
        // The map and form of a place belong to that place: they go with it into the note.
        if (std::string details = place_details(*line); !details.empty()) earlier += " (" + details + ")";
        cited.notes.push_back(earlier + "; replaced on approval");
        line->value = *value;
        line->children.clear();
      }
    }
    GedcomLine cite = citation_line(cited);
    set_levels(cite, event.level + 1);
    event.children.push_back(std::move(cite));
    return out;
  }

  GedcomLine event{indi.level + 1, {}, tag, {}, {}};
  if (date) add_line(event, "DATE", *date);
  if (place) add_line(event, "PLAC", *place);
  add_line(event, "NOTE", provenance);
  add_line(event, "TYPE", "HUMAN_APPROVED");
  GedcomLine cite = citation_line(parts);
  set_levels(cite, event.level + 1);
  event.children.push_back(std::move(cite));
  // After the person's other events of the same fact, so the first stays first; else last in the record.
  size_t at = events.empty() ? indi.children.size() : events.back() + 1;
  indi.children.insert(indi.children.begin() + static_cast<std::ptrdiff_t>(at), std::move(event));
  return out;
}

}  // namespace detail

}  // namespace vesk::truth
