#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::truth {

// The fields of one GEDCOM line as the scanner hands them on. The views are valid only during the call.
struct GedcomFields {
  long long level = 0;
  std::string_view xref;   // "@I1@" with its signs; empty when the line carries none
  std::string_view tag;
  std::string_view value;  // everything after the one delimiter that follows the tag
  size_t line_number = 0;  // physical line in the source, counting from 1
};

struct GedcomScanOptions {
  // Pass over lines that do not match the grammar (and text that is not UTF-8) instead of failing.
  bool lenient = false;
};

// What reading a file found about its character set.
struct GedcomSourceEncoding {
  std::string name;      // the encoding the bytes were read in: UTF-8, UTF-16LE, ANSEL, CP1252, ...
  std::string declared;  // the header's CHAR (with its VERS), empty when there is none
  bool converted = false;       // the bytes were not UTF-8 and were converted
  bool char_rewritten = false;  // the header's CHAR was set to UTF-8

  // One sentence for the user on what was done ("converted from ANSEL to UTF-8"), or empty when nothing was.
  std::string note() const;
};

// Call on_line for every line of UTF-8 text, in order, without building a tree; one leading byte-order mark and
// blank lines are skipped. Throws core::InvalidValue for text that is not UTF-8 and for a line outside the
// grammar, naming the line. Nesting is not checked here.
void scan_gedcom_text(std::string_view text, const std::function<void(const GedcomFields&)>& on_line,
                      const GedcomScanOptions& options = {});

// The same for a file in any character set a GEDCOM file may use, converted to UTF-8 a piece at a time; the
// header's CHAR is handed on as UTF-8 (without its VERS), as the lines now are. Failures name the file and the
// line. Returns what was found about the character set.
GedcomSourceEncoding scan_gedcom_file(const std::filesystem::path& path,
                                      const std::function<void(const GedcomFields&)>& on_line,
                                      const GedcomScanOptions& options = {});

}  // namespace vesk::truth
