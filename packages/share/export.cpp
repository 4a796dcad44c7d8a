#include "share/detail.hpp"
#include "share/share.hpp"

namespace vesk::share {

using detail::starts_with;

namespace {

bool opens_individual(std::string_view line) {
  return starts_with(line, "0 @I") && line.find(" INDI") != std::string_view::npos;
}

bool ends_header(std::string_view line) {
  return opens_individual(line) || (starts_with(line, "0 @") && line.find(" FAM") != std::string_view::npos);
}

}  // namespace

void require_mode(const std::string& mode) {
  if (mode != MODE_FAMILY && mode != MODE_PUBLIC) throw core::InvalidValue("invalid share mode: '" + mode + "'");
}

namespace detail {

GedcomExporter::GedcomExporter(const std::string& mode, Sink sink) : sink_(std::move(sink)) {
  require_mode(mode);
  public_mode_ = mode == MODE_PUBLIC;
}

void GedcomExporter::line(std::string_view raw) {
  if (in_header_) {
    if (!ends_header(raw)) {
      if (auto kept = header_.line(raw)) emit(*kept);
      return;
    }
    in_header_ = false;
  }
  if (starts_with(raw, "0 ")) {
    if (in_individual_) flush_individual();
    in_individual_ = opens_individual(raw);
  }
  if (in_individual_) {
    // Reuse the strings of earlier blocks: most lines fit in what they already hold.
    if (block_size_ == block_.size()) block_.emplace_back();
    block_[block_size_++].assign(raw);
    return;
  }
  // Families, sources, notes and the trailer pass line by line.
  if (is_note_line(raw)) {
    if (auto cleaned = scrub_note_line(raw)) emit(*cleaned);
    return;
  }
  LineTraits traits = line_traits(raw);
  if (has_path(raw, traits)) {
    std::string out;
    append_masked(redact_paths(raw), out);
    emit(out);
  } else if (may_hold_ssn(traits)) {
    std::string out;
    append_masked(raw, out);
    emit(out);
  } else {
    emit(raw);
  }
}

void GedcomExporter::flush_individual() {
  in_individual_ = false;
  if (block_size_ == 0) return;
  static const core::Regex xref_re(R"(^0 (@I\d+@) INDI)");
  std::string xref;
  if (auto m = xref_re.search(block_[0])) {
    xref = std::string(m->str(1));
  } else {
    auto words = split_words(block_[0]);
    if (words.size() > 1) xref = words[1];
  }
  // The living test reads the whole block: a death may be recorded after the birth.
  bool living = is_living_lines(block_.data(), block_size_);
  if (living) living_.push_back(xref);
  redact_block_into(block_.data(), block_size_, public_mode_, living, sink_);
  block_size_ = 0;
}

void GedcomExporter::finish() {
  if (in_individual_) flush_individual();
}

}  // namespace detail

std::pair<std::vector<std::string>, std::vector<std::string>> rewrite_gedcom(const std::vector<std::string>& lines,
                                                                             const std::string& mode) {
  std::vector<std::string> out;
  detail::GedcomExporter exporter(mode, [&](std::string_view line) { out.emplace_back(line); });
  for (const auto& line : lines) exporter.line(line);
  exporter.finish();
  return {std::move(out), exporter.living()};
}

ExportResult export_gedcom_text(std::string_view text, const std::string& mode) {
  ExportResult result;
  detail::GedcomExporter exporter(mode, [&](std::string_view line) {
    result.body.append(line);
    result.body.push_back('\n');
  });
  detail::LineSplitter splitter([&](std::string_view line) { exporter.line(line); });
  splitter.feed(detail::decode_utf8_replace(text));
  splitter.finish();
  exporter.finish();
  if (result.body.empty()) result.body = "\n";
  result.living = exporter.living();
  return result;
}

}  // namespace vesk::share
