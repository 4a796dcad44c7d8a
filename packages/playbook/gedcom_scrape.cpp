#include "playbook/playbook.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

namespace vesk::playbook {

namespace {

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

// Return the trimmed text after a line's tag prefix.
std::string value_after(std::string_view line, std::string_view prefix) {
  return std::string(core::trim(line.substr(prefix.size())));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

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
  std::vector<std::string> words = split_words(raw);
  if (words.size() >= 2) {
    person.surname = words.back();
    words.pop_back();
    person.given = core::join(words, " ");
  } else if (words.size() == 1) {
    person.given = words.front();
  }
}

PlanPerson scrape_piece(const std::vector<std::string_view>& lines, std::string xref) {
  PlanPerson person;
  person.xref = std::move(xref);

  std::optional<std::string> raw_name;
  std::optional<size_t> birt;
  std::optional<std::string> any_place;
  std::optional<std::string> birth_place;
  std::optional<std::string> birth_date_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!raw_name && starts_with(line, "1 NAME ")) raw_name = value_after(line, "1 NAME ");
    if (!birt && starts_with(line, "1 BIRT")) {
      birt = i;
      continue;
    }
    if (starts_with(line, "2 PLAC ")) {
      if (!any_place) any_place = value_after(line, "2 PLAC ");
      // The first place after the birth line counts even when it belongs to a later event.
      if (birt && !birth_place) birth_place = value_after(line, "2 PLAC ");
    }
    if (birt && !birth_date_line && starts_with(line, "2 DATE ")) birth_date_line = value_after(line, "2 DATE ");
  }

  apply_name(person, raw_name.value_or("Unknown"));
  person.place = birth_place ? *birth_place : any_place.value_or(std::string());
  if (birth_date_line) {
    static const core::Regex year("(1[6-9]\\d{2}|20[0-2]\\d)");
    if (auto m = year.search(*birth_date_line)) person.birth_year = std::string(m->str(1));
  }
  return person;
}

}  // namespace

std::vector<PlanPerson> scrape_individuals(std::string_view gedcom_text) {
  static const core::Regex record_start("^0 @I\\d+@ INDI");
  static const core::Regex record_line("^0 (@I\\d+@) INDI\\s*$");

  // Cut the text in front of every line that opens an individual record; the text before the first cut is no record.
  std::vector<std::vector<std::string_view>> pieces;
  for (std::string_view line : core::split_lines(gedcom_text)) {
    if (record_start.search(line)) pieces.emplace_back();
    if (!pieces.empty()) pieces.back().push_back(line);
  }

  std::vector<PlanPerson> people;
  for (const auto& piece : pieces) {
    // Only the opening line of a piece can be its record line; other xref shapes are not seen.
    auto m = record_line.search(piece.front());
    if (!m) continue;
    people.push_back(scrape_piece(piece, std::string(m->str(1))));
  }
  return people;
}

}  // namespace vesk::playbook
