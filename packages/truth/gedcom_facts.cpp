// The accessors of lines and documents, fact editing and date conversion.

#include "core/errors.hpp"
#include "core/text.hpp"
#include "truth/gedcom_date.hpp"
#include "truth/gedcom_internal.hpp"

namespace vesk::truth {

using namespace gedcom_detail;

namespace {

// A value or tag written into the tree must read back as the same single line.
void check_fact_value(std::string_view value) {
  if (!core::is_valid_utf8(value)) throw core::InvalidValue("GEDCOM value is not valid UTF-8");
  if (contains_break(value)) {
    throw core::InvalidValue("GEDCOM value must not contain a line break: '" + std::string(value) + "'");
  }
}

long long level_below(long long level, std::string_view tag) {
  if (level == std::numeric_limits<long long>::max()) {
    throw core::InvalidValue("GEDCOM line level too large for a nested line: " + std::string(tag));
  }
  return level + 1;
}

bool has_content(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

const GedcomLine* GedcomLine::child(std::string_view child_tag) const {
  for (const GedcomLine& c : children) {
    if (c.tag == child_tag) return &c;
  }
  return nullptr;
}

GedcomLine* GedcomLine::child(std::string_view child_tag) {
  for (GedcomLine& c : children) {
    if (c.tag == child_tag) return &c;
  }
  return nullptr;
}

std::vector<const GedcomLine*> GedcomLine::children_of(std::string_view child_tag) const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& c : children) {
    if (c.tag == child_tag) found.push_back(&c);
  }
  return found;
}

const GedcomLine* GedcomDocument::find_record(std::string_view xref) const {
  for (const GedcomLine& r : records) {
    if (r.has_xref() && r.xref == xref) return &r;
  }
  return nullptr;
}

GedcomLine* GedcomDocument::find_record(std::string_view xref) {
  for (GedcomLine& r : records) {
    if (r.has_xref() && r.xref == xref) return &r;
  }
  return nullptr;
}

std::vector<const GedcomLine*> GedcomDocument::individuals() const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& r : records) {
    if (r.tag == "INDI") found.push_back(&r);
  }
  return found;
}

std::vector<const GedcomLine*> GedcomDocument::families() const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& r : records) {
    if (r.tag == "FAM") found.push_back(&r);
  }
  return found;
}

std::vector<std::string> GedcomDocument::xrefs(std::optional<std::string_view> tag) const {
  std::vector<std::string> found;
  for (const GedcomLine& r : records) {
    if (r.has_xref() && (!tag || r.tag == *tag)) found.push_back(r.xref);
  }
  return found;
}

std::optional<std::string> get_name(const GedcomLine& indi) {
  const GedcomLine* name = indi.child("NAME");
  if (!name) return std::nullopt;
  return name->value;
}

const GedcomLine* find_fact(const GedcomLine& indi, std::string_view tag) { return indi.child(tag); }

GedcomLine& set_or_update_fact(GedcomLine& indi, std::string_view tag, const std::optional<std::string>& date,
                               const std::optional<std::string>& place, const std::optional<std::string>& note,
                               const std::optional<std::string>& type_value) {
  const std::pair<const char*, const std::optional<std::string>*> subs[] = {
      {"DATE", &date}, {"PLAC", &place}, {"NOTE", &note}, {"TYPE", &type_value}};
  // Everything is checked before anything changes, so a refused edit leaves the record as it was.
  if (!is_valid_tag(tag)) throw core::InvalidValue("invalid GEDCOM tag: '" + std::string(tag) + "'");
  for (const auto& [sub_tag, value] : subs) {
    if (has_content(*value)) check_fact_value(**value);
  }
  GedcomLine* fact = indi.child(tag);
  long long fact_level = fact ? fact->level : level_below(indi.level, indi.tag);
  long long sub_level = level_below(fact_level, tag);
  if (!fact) {
    indi.children.push_back(GedcomLine{fact_level, {}, std::string(tag), {}, {}});
    fact = &indi.children.back();
  }
  for (const auto& [sub_tag, value] : subs) {
    if (!has_content(*value)) continue;
    if (GedcomLine* existing = fact->child(sub_tag)) {
      existing->value = **value;
    } else {
      fact->children.push_back(GedcomLine{sub_level, {}, sub_tag, **value, {}});
    }
  }
  return *fact;
}

std::string iso_date_to_gedcom(std::string_view iso) {
  size_t start = skip_spaces(iso, 0);
  size_t end = iso.size();
  // Trim from the right: step back over whole white-space characters.
  while (end > start) {
    size_t k = end - 1;
    while (k > start && (byte_at(iso, k) & 0xC0) == 0x80) --k;
    if (space_len(iso, k) != end - k) break;
    end = k;
  }
  std::string_view text = iso.substr(start, end - start);

  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t dash = text.find('-', from);
    parts.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  auto all_digits = [](std::string_view p) {
    if (p.empty()) return false;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // Leading zeros go; an all-zero number stays "0". Works on any length without overflow.
  auto without_zeros = [](std::string_view p) {
    size_t nz = p.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view("0") : p.substr(nz);
  };
  if (parts.size() < 2 || parts.size() > 3) return std::string(text);
  for (std::string_view p : parts) {
    if (!all_digits(p)) return std::string(text);
  }
  std::string_view month = without_zeros(parts[1]);
  int month_number = month.size() <= 2 ? std::stoi(std::string(month)) : 0;
  if (month_number < 1 || month_number > 12) return std::string(text);
  std::string out;
  if (parts.size() == 3) {
    out.append(without_zeros(parts[2]));
    out.push_back(' ');
  }
  out.append(gedcom_month(month_number));
  out.push_back(' ');
  out.append(parts[0]);
  return out;
}

}  // namespace vesk::truth
