#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "truth/gedcom_scan.hpp"

namespace vesk::truth {

// Deepest nesting a read accepts (a record is depth 0); bounds the recursion of copying and destroying.
inline constexpr size_t GEDCOM_MAX_DEPTH = 1000;

// One logical GEDCOM line with its nested lines. Nothing is interpreted while reading:
// unknown and custom tags are carried through unchanged.
struct GedcomLine {
  long long level = 0;
  std::string xref;  // "@I1@" with its signs; empty when the line carries none
  std::string tag;
  std::string value;  // empty when none
  std::vector<GedcomLine> children;

  bool has_xref() const { return !xref.empty(); }
  // Return the first child with the tag, or nullptr.
  const GedcomLine* child(std::string_view child_tag) const;
  GedcomLine* child(std::string_view child_tag);
  // Return every child with the tag, in order.
  std::vector<const GedcomLine*> children_of(std::string_view child_tag) const;
};

struct GedcomDocument {
  std::vector<GedcomLine> records;  // level-0 lines in file order

  // Return the first record whose xref is exactly this text (any tag), or nullptr.
  const GedcomLine* find_record(std::string_view xref) const;
  GedcomLine* find_record(std::string_view xref);
  // Return the INDI records in file order.
  std::vector<const GedcomLine*> individuals() const;
  // Return the FAM records in file order.
  std::vector<const GedcomLine*> families() const;
  // Return the xref of every record that has one; only records of that tag when a tag is given.
  std::vector<std::string> xrefs(std::optional<std::string_view> tag = std::nullopt) const;
};

// Parse one line without children; throw core::InvalidValue with the exact message. White space before the
// level is ignored; exactly one delimiter after the tag is consumed, the rest of the line is the value.
GedcomLine parse_line(std::string_view raw);

// Parse UTF-8 GEDCOM text into a line tree (one leading byte-order mark is skipped). Failures name the line.
GedcomDocument parse_gedcom(std::string_view text);

// Read and parse a file in any character set scan_gedcom_file reads, as UTF-8; failures name the file and line.
GedcomDocument load_gedcom(const std::filesystem::path& path);

// Return one line's text without its children and without a line end.
std::string format_line(const GedcomLine& line);

// Return every line depth first: a record, then its children in order, each followed by its own.
std::vector<const GedcomLine*> iter_lines(const GedcomDocument& document);

// Return the whole text: lines joined by line feeds, a final line feed when there is any line.
std::string format_gedcom(const GedcomDocument& document);

// Return format_gedcom(parse_gedcom(text)) with `edit` applied to the first record whose xref is
// exactly `xref` (any tag), or nothing when no record has it. The text is checked whole, with the
// failures of parse_gedcom, but only that record is built as lines: one edit of a large tree costs
// a pass over its text instead of a tree of it. What `edit` throws ends the call.
std::optional<std::string> rewrite_record(std::string_view text, std::string_view xref,
                                          const std::function<void(GedcomLine&)>& edit);

// Hand format_gedcom(load_gedcom(path)) to `out` a piece at a time, with load_gedcom's failures, without
// building the tree; the header's CHAR becomes UTF-8. A failure may come after some pieces: the caller discards
// them. Returns what was found about the file's character set.
GedcomSourceEncoding write_gedcom_formatted(const std::filesystem::path& path,
                                            const std::function<void(std::string_view)>& out);

// Return format_gedcom(load_gedcom(path)), as write_gedcom_formatted gives it.
std::string load_gedcom_formatted(const std::filesystem::path& path);

// Return rewrite_record on the text of a file, with load_gedcom's failures for the file.
std::optional<std::string> rewrite_record_in_file(const std::filesystem::path& path, std::string_view xref,
                                                  const std::function<void(GedcomLine&)>& edit);

// Write format_gedcom atomically. Only the write guard calls this for truth.ged.
void write_gedcom_raw(const std::filesystem::path& path, const GedcomDocument& document);

// Return the value of the first NAME child, slashes included, or nothing.
std::optional<std::string> get_name(const GedcomLine& indi);

// Return the first child of the record with the tag, or nullptr.
const GedcomLine* find_fact(const GedcomLine& indi, std::string_view tag);

// Create or update a fact line and its DATE, PLAC, NOTE and TYPE children; return the fact line.
GedcomLine& set_or_update_fact(GedcomLine& indi, std::string_view tag, const std::optional<std::string>& date = {},
                               const std::optional<std::string>& place = {},
                               const std::optional<std::string>& note = {},
                               const std::optional<std::string>& type_value = {});

// Convert an ISO date ("1908-03-04") to GEDCOM form ("4 MAR 1908"); other text comes back trimmed.
std::string iso_date_to_gedcom(std::string_view iso);

}  // namespace vesk::truth
