#include "playbook/playbook.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "truth/gedcom_scan.hpp"

#include <optional>

namespace vesk::playbook {

namespace {

void apply_name(PlanPerson& person, const std::string& raw) {
  size_t slash = raw.find('/');
  if (slash != std::string::npos) {
    size_t second = raw.find('/', slash + 1);
    person.given = std::string(core::trim(std::string_view(raw).substr(0, slash)));
    person.surname = std::string(core::trim(
        std::string_view(raw).substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1)));
    std::string display(core::trim(person.given + " " + person.surname));
    person.name = display.empty() ? raw : display;
    return;
  }
  person.name = raw;
  // Without slashes the surname is the last word with its particles ("Maria De Bortoli").
  extract::NameParts parts = extract::split_person_name(raw);
  person.given = parts.given;
  person.surname = parts.surname;
}

// What one individual record tells, gathered line by line.
class PieceScrape {
 public:
  explicit PieceScrape(std::string xref) { person_.xref = std::move(xref); }

  void add(const truth::GedcomFields& f) {
    if (f.level == 1 && f.tag == "NAME" && !raw_name_) raw_name_ = trimmed(f.value);
    if (f.level == 1 && f.tag == "BIRT" && !birt_) {
      birt_ = true;
      return;
    }
    if (f.level == 2 && f.tag == "PLAC") {
      if (!any_place_) any_place_ = trimmed(f.value);
      // The first place after the birth line counts even when it belongs to a later event.
      if (birt_ && !birth_place_) birth_place_ = trimmed(f.value);
    }
    if (birt_ && !birth_date_line_ && f.level == 2 && f.tag == "DATE") birth_date_line_ = trimmed(f.value);
  }

  PlanPerson finish() {
    apply_name(person_, raw_name_.value_or("Unknown"));
    person_.place = birth_place_ ? *birth_place_ : any_place_.value_or(std::string());
    if (birth_date_line_) {
      static const core::Regex year("(1[6-9]\\d{2}|20[0-2]\\d)");
      if (auto m = year.search(*birth_date_line_)) person_.birth_year = std::string(m->str(1));
    }
    return std::move(person_);
  }

 private:
  static std::string trimmed(std::string_view value) { return std::string(core::trim(value)); }

  PlanPerson person_;
  std::optional<std::string> raw_name_;
  bool birt_ = false;
  std::optional<std::string> any_place_;
  std::optional<std::string> birth_place_;
  std::optional<std::string> birth_date_line_;
};

}  // namespace

std::vector<PlanPerson> scrape_individuals(std::string_view gedcom_text) {
  // Only individuals whose xref is "@I<digits>@" are seen; other xref shapes are not.
  static const core::Regex individual_xref("^@I\\d+@$");
  std::vector<PlanPerson> people;
  std::optional<PieceScrape> piece;
  truth::GedcomScanOptions options;
  // A scrape takes what it can: lines outside the grammar are passed over.
  options.lenient = true;
  truth::scan_gedcom_text(
      gedcom_text,
      [&](const truth::GedcomFields& f) {
        if (f.level != 0) {
          if (piece) piece->add(f);
          return;
        }
        if (piece) people.push_back(piece->finish());
        piece.reset();
        if (f.tag == "INDI" && core::trim(f.value).empty() && individual_xref.search(f.xref)) {
          piece.emplace(std::string(f.xref));
        }
      },
      options);
  if (piece) people.push_back(piece->finish());
  return people;
}

}  // namespace vesk::playbook
