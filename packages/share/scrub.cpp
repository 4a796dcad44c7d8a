#include "share/detail.hpp"
#include "share/share.hpp"

#include "strip/digits.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <ctime>

namespace vesk::share {

namespace {

// A digit of any script, read through the outbound strip's one table.
int digit_value(char32_t c) {
  const char d = strip::decimal_digit(c);
  return d ? d - '0' : 0;
}

bool ends_skip(std::string_view line) { return line.starts_with("1 ") || line.starts_with("0 "); }

}  // namespace

int local_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::optional<int> parse_year(std::string_view text) {
  static const core::Regex year(R"((1[6-9]\d{2}|20\d{2}))");
  auto m = year.search(text);
  if (!m) return std::nullopt;
  std::string_view digits = m->str(1);
  int value = 0;
  size_t pos = 0;
  while (pos < digits.size()) value = value * 10 + digit_value(core::next_code_point(digits, pos));
  return value;
}

std::optional<std::string> scrub_note_line(std::string_view line) {
  using Case = core::Regex::Case;
  static const core::Regex dna_drop(R"(AncestryDNA|DNA\s+kit|soft-linked via TENTATIVE)", Case::insensitive);
  static const core::Regex dig_tail(R"(\s*Digs?:\s*.*$)", Case::insensitive);
  static const core::Regex path(PATH_RE, Case::insensitive);
  static const core::Regex digs(R"((?:research/)?digs/\S+)", Case::insensitive);
  static const core::Regex layout(R"(research/(?:sources|acts|vault|letters|digs|reports)/\S+)", Case::insensitive);
  static const core::Regex vault(R"(research/vault/\S+)", Case::insensitive);
  static const core::Regex spaces(R"(\s{2,})");
  static const core::Regex empty_note(R"(^(\d+)\s+(NOTE|CONT|CONC)\s*(.*)$)");
  static const core::Regex dna(DNA_RE, Case::insensitive);

  if (dna_drop.search(line)) return std::nullopt;
  auto none = [](const core::Regex::Match&) { return std::string(); };
  std::string s = dig_tail.replace(line, none);
  s = path.replace(s, none);
  s = digs.replace(s, none);
  s = layout.replace(s, none);
  s = vault.replace(s, none);
  s = detail::mask_identity(s);
  s = spaces.replace(s, [](const core::Regex::Match&) { return std::string(" "); });
  while (!s.empty() && (s.back() == ' ' || s.back() == ';' || s.back() == ',')) s.pop_back();
  if (auto m = empty_note.search(s); m && detail::strip(m->str(3)).empty()) return std::nullopt;
  if (dna.search(s) && detail::lower(s).find("relationship") == std::string::npos) return std::nullopt;
  return s;
}

bool is_living(const std::vector<std::string>& block) { return detail::is_living_lines(block.data(), block.size()); }

namespace detail {

bool is_living_lines(const std::string* lines, size_t count) {
  if (count == 0) return true;
  // The block is judged as an individual's whatever its first line says.
  const std::string xref(parse_ged_line(lines[0]).xref);
  LivingIndex index;
  index.line("0 " + xref + " INDI");
  for (size_t i = 1; i < count; ++i) index.line(lines[i]);
  index.finish();
  return index.living(xref);
}

bool is_note_line(std::string_view line) {
  return line.starts_with("1 NOTE") || line.starts_with("2 NOTE") || line.starts_with("2 CONT") ||
         line.starts_with("2 CONC");
}

// Redact one individual's block line by line, handing each kept line on.
void redact_block_into(const std::string* lines, size_t count, bool public_mode, bool living,
                       const std::function<void(std::string_view)>& emit) {
  if (public_mode && living) {
    placeholder_person_into(lines, count, emit);
    return;
  }
  bool skipping = false;
  std::string scratch;
  for (size_t i = 0; i < count; ++i) {
    std::string_view line = lines[i];
    if (skipping) {
      if (!ends_skip(line)) continue;
      skipping = false;
    }
    if (is_note_line(line)) {
      auto cleaned = scrub_note_line(line);
      if (!cleaned) {
        // A dropped level-1 note takes its continuation lines with it.
        if (line.starts_with("1 NOTE")) skipping = true;
        continue;
      }
      emit(*cleaned);
      continue;
    }
    LineTraits traits = line_traits(line);
    scratch.clear();
    if (has_path(line, traits)) {
      append_masked(redact_paths(line), scratch);
      emit(scratch);
    } else if (may_hold_identity(traits)) {
      append_masked(line, scratch);
      emit(scratch);
    } else {
      emit(line);
    }
  }
}

std::optional<std::string> HeaderScrubber::line(std::string_view raw) {
  if (skipping_) {
    bool ends = raw.starts_with("0 ") || (raw.starts_with("1 ") && !raw.starts_with("1 NOTE") &&
                                           raw.find("CONT") == std::string_view::npos &&
                                           raw.find("CONC") == std::string_view::npos);
    if (!ends) return std::nullopt;
    skipping_ = false;
  }
  if (raw.find("DNA kit") != std::string_view::npos || raw.find("DNA zip") != std::string_view::npos ||
      raw.find("AncestryDNA") != std::string_view::npos) {
    skipping_ = true;
    return std::nullopt;
  }
  std::string out;
  if (is_note_line(raw)) {
    auto cleaned = scrub_note_line(raw);
    if (!cleaned) {
      if (raw.starts_with("1 NOTE")) skipping_ = true;
      return std::nullopt;
    }
    out = std::move(*cleaned);
  } else if (LineTraits traits = line_traits(raw); has_path(raw, traits)) {
    append_masked(redact_paths(raw), out);
  } else if (raw.find("Do not publish") != std::string_view::npos) {
    out = "1 NOTE Private family share export \u2014 Access-gated only. Not for public web.";
  } else {
    append_masked(raw, out);
  }
  // The file name in the header is the site's own, never the operator's local path.
  if (out.starts_with("1 FILE")) out = "1 FILE family.ged";
  return out;
}

}  // namespace detail

std::vector<std::string> redact_block(const std::vector<std::string>& block, const std::string& mode, bool living) {
  require_mode(mode);
  std::vector<std::string> out;
  detail::redact_block_into(block.data(), block.size(), mode == MODE_PUBLIC, living,
                            [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

std::vector<std::string> scrub_header(const std::vector<std::string>& lines) {
  detail::HeaderScrubber scrubber;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (auto kept = scrubber.line(line)) out.push_back(std::move(*kept));
  }
  return out;
}

}  // namespace vesk::share
