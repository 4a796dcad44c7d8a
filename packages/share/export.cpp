#include "share/detail.hpp"
#include "share/share.hpp"

namespace vesk::share {

void require_mode(const std::string& mode) {
  if (mode != MODE_FAMILY && mode != MODE_PUBLIC) throw core::InvalidValue("invalid share mode: '" + mode + "'");
}

namespace detail {

namespace {

// A line of a family, source, note or other record: notes through the note scrub, paths marked, numbers masked.
std::optional<std::string> scrub_plain_line(std::string_view raw) {
  if (is_note_line(raw)) return scrub_note_line(raw);
  LineTraits traits = line_traits(raw);
  std::string out;
  if (has_path(raw, traits)) {
    append_masked(redact_paths(raw), out);
  } else if (may_hold_identity(traits)) {
    append_masked(raw, out);
  } else {
    out.assign(raw);
  }
  return out;
}

}  // namespace

GedcomExporter::GedcomExporter(const std::string& mode, const LivingIndex& index, Sink sink)
    : index_(index), sink_(std::move(sink)) {
  require_mode(mode);
  public_mode_ = mode == MODE_PUBLIC;
}

void GedcomExporter::line(std::string_view raw) {
  if (record_size_ > 0 && parse_ged_line(raw).level == 0) flush_record();
  // Reuse the strings of earlier records: most lines fit in what they already hold.
  if (record_size_ == record_.size()) record_.emplace_back();
  record_[record_size_++].assign(raw);
}

void GedcomExporter::flush_record() {
  if (record_size_ == 0) return;
  const size_t count = record_size_;
  record_size_ = 0;
  GedLine head = parse_ged_line(record_[0]);
  if (public_mode_) {
    flush_public(head, count);
    return;
  }
  const bool level0 = head.level == 0;
  const std::string xref(head.xref);
  if (level0 && (head.tag == "INDI" || head.tag == "FAM")) in_header_ = false;
  kept_.clear();
  auto keep = [&](std::string_view line) { kept_.emplace_back(line); };
  std::vector<std::string> published;
  drop_unpublished(record_.data(), count, false, published);
  if (level0 && head.tag == "INDI") {
    if (index_.living(xref)) living_.push_back(xref);
    if (index_.restricted(xref)) {
      // A restricted person stays on the family site without their notes.
      std::vector<std::string> without_notes;
      int skip_below = -1;
      for (const auto& line : published) {
        GedLine g = parse_ged_line(line);
        if (skip_below >= 0 && (g.level < 0 || g.level > skip_below)) continue;
        skip_below = -1;
        if (g.level > 0 && (g.tag == "NOTE" || g.tag == "SNOTE")) {
          skip_below = g.level;
          continue;
        }
        without_notes.push_back(line);
      }
      published = std::move(without_notes);
    }
    redact_block_into(published.data(), published.size(), false, false, keep);
  } else if (in_header_) {
    for (const auto& line : published) {
      if (auto out = header_.line(line)) kept_.push_back(std::move(*out));
    }
  } else {
    for (const auto& line : published) {
      if (auto out = scrub_plain_line(line)) kept_.push_back(std::move(*out));
    }
  }
  mask_across_continuations(kept_);
  for (const auto& line : kept_) sink_(line);
}

void GedcomExporter::flush_public(const GedLine& head, size_t count) {
  const std::string xref(head.xref);
  const std::string kind(head.tag);
  kept_.clear();
  auto count_all = [&]() {
    for (size_t i = 0; i < count; ++i) ++left_out_[std::string(parse_ged_line(record_[i]).tag)];
  };
  if (head.level == 0 && kind == "INDI") {
    const bool living = index_.living(xref);
    if (living) living_.push_back(xref);
    if (living || index_.restricted(xref)) {
      // Nothing of a living or restricted person but the placeholder: every other line could identify them.
      size_t emitted = 0;
      placeholder_person_into(record_.data(), count, [&](std::string_view line) {
        ++emitted;
        sink_(line);
      });
      if (count > emitted) left_out_["INDI (living)"] += count - emitted;
      return;
    }
  } else if (head.level == 0 && kind == "FAM" && index_.private_family(xref)) {
    // A living couple's family keeps its links, not its events.
    sink_(record_[0]);
    size_t emitted = 1;
    for (size_t i = 1; i < count; ++i) {
      GedLine g = parse_ged_line(record_[i]);
      if (g.level == 1 && (g.tag == "HUSB" || g.tag == "WIFE" || g.tag == "CHIL")) {
        std::string link = strip(g.value);
        if (link.size() > 2 && link.front() == '@' && link.back() == '@') {
          sink_("1 " + std::string(g.tag) + " " + link);
          ++emitted;
        }
      }
    }
    if (count > emitted) left_out_["FAM (living)"] += count - emitted;
    return;
  } else if (head.level == 0 && (xref.empty() ? false : index_.hidden(xref))) {
    // A record that a living person or couple points to, at any depth: notes, sources, media and their
    // file names and titles included.
    count_all();
    return;
  }
  std::vector<std::string> published;
  drop_unpublished(record_.data(), count, true, published);
  for (size_t k = published.size(); k < count; ++k) ++left_out_["identity or provenance"];
  std::vector<std::string> allowed;
  allow_list_into(published.data(), published.size(), index_, allowed, left_out_);
  if (kind == "INDI") {
    redact_block_into(allowed.data(), allowed.size(), true, false, [&](std::string_view line) { kept_.emplace_back(line); });
  } else {
    for (const auto& line : allowed) {
      if (auto out = scrub_plain_line(line)) kept_.push_back(std::move(*out));
    }
  }
  if (kind == "HEAD" && !kept_.empty()) {
    for (auto& line : kept_) {
      if (line.starts_with("1 FILE")) line = "1 FILE family.ged";
    }
    kept_.push_back("1 NOTE " + std::string(PUBLIC_HEADER_NOTE));
  }
  mask_across_continuations(kept_);
  for (const auto& line : kept_) sink_(line);
}

void GedcomExporter::finish() { flush_record(); }

}  // namespace detail

std::pair<std::vector<std::string>, std::vector<std::string>> rewrite_gedcom(const std::vector<std::string>& lines,
                                                                             const std::string& mode) {
  require_mode(mode);
  detail::LivingIndex index;
  for (const auto& line : lines) index.line(line);
  index.finish();
  std::vector<std::string> out;
  detail::GedcomExporter exporter(mode, index, [&](std::string_view line) { out.emplace_back(line); });
  for (const auto& line : lines) exporter.line(line);
  exporter.finish();
  return {std::move(out), exporter.living()};
}

ExportResult export_gedcom_text(std::string_view text, const std::string& mode) {
  require_mode(mode);
  std::vector<std::string> lines;
  detail::for_each_gedcom_text_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  auto [body, living] = rewrite_gedcom(lines, mode);
  ExportResult result;
  for (const auto& line : body) result.body.append(line).push_back('\n');
  if (result.body.empty()) result.body = "\n";
  result.living = std::move(living);
  return result;
}

}  // namespace vesk::share
