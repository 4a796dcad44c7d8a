#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/regex.hpp"

#include <algorithm>
#include <array>

namespace vesk::share::detail {

namespace {

// Tags whose value is an identity number: the standard ones and the forms genealogy programs write.
constexpr std::array<std::string_view, 22> IDENTITY_TAGS = {
    "SSN",      "IDNO",     "_SSN",     "_IDNO",       "_ID_NO",  "_CF",     "_CODFISC", "_CODICEFISCALE",
    "_CODICE_FISCALE",      "_CPF",     "_RG",         "_TAXID",  "_TAX_ID", "_TIN",     "_NIN",
    "_NINO",    "_SIN",     "_NATID",   "_NATIONAL_ID", "_PASSPORT", "_PASSPORT_NO", "_DNI"};

// Where a submitter can be reached: none of it goes on a public site.
constexpr std::array<std::string_view, 13> CONTACT_TAGS = {"ADDR", "ADR1", "ADR2", "ADR3", "CITY", "STAE", "POST",
                                                           "CTRY", "PHON", "EMAIL", "FAX",  "WWW",  "_EMAIL"};

// A fact or event whose TYPE names an identity number ("1 FACT 900123456" / "2 TYPE Social Security").
bool typed_as_identity(std::string_view type) {
  static const core::Regex identity(
      R"(\b(?:SSN|social\s+security|codice\s+fiscale|fiscal\s+code|CPF|tax\s+(?:id|code|number)|national\s+id|passport|identity\s+(?:number|card|no))\b)",
      core::Regex::Case::insensitive);
  return identity.search(type).has_value();
}

// Approval writes these into the tree for the operator; they are internal provenance, not family history.
bool approval_provenance(std::string_view text) {
  return text.find("HUMAN_APPROVED") != std::string_view::npos || text.find("HUMAN_GATE") != std::string_view::npos;
}

bool is_continuation(const GedLine& g, int parent_level) {
  return g.level == parent_level + 1 && (g.tag == "CONC" || g.tag == "CONT");
}

// The text of a structure joined across its CONC/CONT lines (CONT starts a new line); `end` is set past them.
std::string joined_text(const std::string* lines, size_t count, size_t head, size_t& end) {
  GedLine g = parse_ged_line(lines[head]);
  std::string text(g.value);
  end = head + 1;
  while (end < count) {
    GedLine c = parse_ged_line(lines[end]);
    if (!is_continuation(c, g.level)) break;
    if (c.tag == "CONT") text.push_back('\n');
    text.append(c.value);
    ++end;
  }
  return text;
}

}  // namespace

bool is_identity_tag(std::string_view tag) {
  return std::find(IDENTITY_TAGS.begin(), IDENTITY_TAGS.end(), tag) != IDENTITY_TAGS.end();
}

void drop_unpublished(const std::string* lines, size_t count, bool public_mode, std::vector<std::string>& out) {
  if (count == 0) return;
  GedLine record = parse_ged_line(lines[0]);
  const bool submitter = public_mode && record.level == 0 && (record.tag == "SUBM" || record.tag == "SUBN");
  int skip_below = -1;  // while set, lines deeper than this level belong to a dropped structure
  for (size_t i = 0; i < count; ++i) {
    GedLine g = parse_ged_line(lines[i]);
    if (skip_below >= 0) {
      if (g.level < 0 || g.level > skip_below) continue;
      skip_below = -1;
    }
    bool drop = false;
    if (g.level > 0) {
      if (is_identity_tag(g.tag) || (g.tag == "TYPE" && approval_provenance(g.value))) drop = true;
      if (submitter && std::find(CONTACT_TAGS.begin(), CONTACT_TAGS.end(), g.tag) != CONTACT_TAGS.end()) drop = true;
      if (!drop && (g.tag == "NOTE" || g.tag == "FACT" || g.tag == "EVEN")) {
        size_t end = i;
        std::string text = joined_text(lines, count, i, end);
        if (g.tag == "NOTE" && approval_provenance(text)) drop = true;
        // A fact typed as an identity number goes whole, whatever its value looks like.
        for (size_t j = end; !drop && j < count; ++j) {
          GedLine c = parse_ged_line(lines[j]);
          if (c.level <= g.level) break;
          if (c.level == g.level + 1 && c.tag == "TYPE" && typed_as_identity(c.value)) drop = true;
        }
      }
    }
    if (drop) {
      skip_below = g.level;
      continue;
    }
    out.push_back(lines[i]);
  }
}

void mask_across_continuations(std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool changed = false;
  for (size_t i = 0; i < lines.size();) {
    GedLine g = parse_ged_line(lines[i]);
    if (g.level < 0 || i + 1 >= lines.size() || !is_continuation(parse_ged_line(lines[i + 1]), g.level)) {
      if (changed) out.push_back(std::move(lines[i]));
      ++i;
      continue;
    }
    size_t end = i;
    std::string text = joined_text(lines.data(), lines.size(), i, end);
    std::string masked = mask_identity(text);
    if (masked == text) {
      for (size_t j = i; j < end && changed; ++j) out.push_back(std::move(lines[j]));
      i = end;
      continue;
    }
    if (!changed) {
      out.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.begin() + i));
      changed = true;
    }
    // Written again as one line per CONT: a CONC split never again falls inside a number.
    std::string head = lines[i].substr(0, std::min(g.value_start, lines[i].size()));
    if (!head.empty() && head.back() != ' ') head.push_back(' ');
    const std::string cont = std::to_string(g.level + 1) + " CONT ";
    size_t from = 0;
    for (bool first = true;; first = false) {
      size_t nl = masked.find('\n', from);
      std::string piece = masked.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      out.push_back(first ? head + piece : cont + piece);
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    i = end;
  }
  if (changed) lines = std::move(out);
}

void placeholder_person_into(const std::string* lines, size_t count, const std::function<void(std::string_view)>& emit) {
  if (count == 0) return;
  emit(lines[0]);
  bool named = false;
  for (size_t i = 1; i < count; ++i) {
    GedLine g = parse_ged_line(lines[i]);
    if (g.level != 1) continue;
    if (g.tag == "NAME" && !named) {
      emit("1 NAME Living /Relative/");
      named = true;
    } else if (g.tag == "SEX") {
      std::string sex = strip(g.value);
      if (sex == "M" || sex == "F" || sex == "U" || sex == "X") emit("1 SEX " + sex);
    } else if (g.tag == "FAMC" || g.tag == "FAMS") {
      // Only a bare pointer: its sub-lines (pedigree, notes) go.
      std::string link = strip(g.value);
      static const core::Regex pointer(R"(^@[^@\s]+@$)");
      if (pointer.search(link)) emit("1 " + std::string(g.tag) + " " + link);
    }
  }
}

}  // namespace vesk::share::detail
