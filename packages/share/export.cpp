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
  const bool level0 = head.level == 0;
  const std::string xref(head.xref);
  if (level0 && (head.tag == "INDI" || head.tag == "FAM")) in_header_ = false;
  kept_.clear();
  auto keep = [&](std::string_view line) { kept_.emplace_back(line); };

  if (level0 && head.tag == "INDI") {
    const bool living = index_.living(xref);
    if (living) living_.push_back(xref);
    if (public_mode_ && living) {
      // Nothing of a living person but the placeholder: every other line could identify them.
      placeholder_person_into(record_.data(), count, sink_);
      return;
    }
    std::vector<std::string> published;
    drop_unpublished(record_.data(), count, public_mode_, published);
    redact_block_into(published.data(), published.size(), public_mode_, false, keep);
  } else if (in_header_) {
    std::vector<std::string> published;
    drop_unpublished(record_.data(), count, public_mode_, published);
    for (const auto& line : published) {
      if (auto out = header_.line(line)) kept_.push_back(std::move(*out));
    }
  } else if (public_mode_ && level0 && head.tag == "FAM" && index_.private_family(xref)) {
    // A living couple's family keeps its links, not its marriage.
    sink_(record_[0]);
    for (size_t i = 1; i < count; ++i) {
      GedLine g = parse_ged_line(record_[i]);
      if (g.level == 1 && (g.tag == "HUSB" || g.tag == "WIFE" || g.tag == "CHIL")) {
        sink_("1 " + std::string(g.tag) + " " + strip(g.value));
      }
    }
    return;
  } else if (public_mode_ && level0 && (head.tag == "OBJE" || head.tag == "NOTE") && index_.hidden(xref)) {
    return;  // a living person's photo or note record, file names and titles included
  } else {
    std::vector<std::string> published;
    drop_unpublished(record_.data(), count, public_mode_, published);
    for (const auto& line : published) {
      if (auto out = scrub_plain_line(line)) kept_.push_back(std::move(*out));
    }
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
