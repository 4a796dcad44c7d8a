// Reading GEDCOM: the line grammar, the streaming line scanner and the tree built from it.

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "truth/gedcom_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk::truth {

namespace gedcom_detail {

size_t space_len(std::string_view s, size_t i) {
  unsigned char b = byte_at(s, i);
  if (b == ' ') return 1;
  if (b < 0x80) return b >= 0x09 && b <= 0x0D ? 1 : 0;
  size_t rest = s.size() - i;
  if (b == 0xC2) return rest >= 2 && (byte_at(s, i + 1) == 0x85 || byte_at(s, i + 1) == 0xA0) ? 2 : 0;
  if (rest < 3 || b < 0xE1 || b > 0xE3) return 0;
  unsigned char b1 = byte_at(s, i + 1);
  unsigned char b2 = byte_at(s, i + 2);
  bool hit = false;
  if (b == 0xE1) {
    hit = (b1 == 0x9A && b2 == 0x80) || (b1 == 0xA0 && b2 == 0x8E);
  } else if (b == 0xE2) {
    hit = (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
          (b1 == 0x81 && b2 == 0x9F);
  } else {
    hit = b1 == 0x80 && b2 == 0x80;
  }
  return hit ? 3 : 0;
}

size_t count_lines(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = 0;
    size_t end = find_line_end(text, pos, next);
    if (end < text.size()) ++count;
    pos = next;
  }
  return count;
}

bool contains_break(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (BREAK_LEAD[byte_at(s, i)] && break_len(s, i)) return true;
  }
  return false;
}

// A multi-byte sequence never holds an ASCII byte, so each run of non-ASCII bytes is checked on its own.
size_t first_invalid_utf8(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n && (load8(p + i) & HIGH_BITS) == 0) i += 8;
    while (i < n && byte_at(s, i) < 0x80) ++i;
    if (i >= n) break;
    size_t j = i;
    while (j < n && byte_at(s, j) >= 0x80) ++j;
    if (!core::is_valid_utf8(s.substr(i, j - i))) {
      std::string_view run = s.substr(0, j);
      size_t k = i;
      while (k < j) {
        size_t before = k;
        char32_t cp = core::next_code_point(run, k);
        if (cp == 0xFFFD && k - before != 3) return before;
      }
      return i;
    }
    i = j;
  }
  return std::string_view::npos;
}

bool is_valid_tag(std::string_view tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    if (!is_tag_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool scan_line(std::string_view s, Fields& f) {
  size_t n = s.size();
  // White space before the level is ignored, as exports that indent lines by their level need.
  size_t i = skip_spaces(s, 0);
  size_t level_start = i;
  long long level = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    int digit = s[i] - '0';
    // A level beyond the integer range is not a line this reader can hold.
    if (level > (std::numeric_limits<long long>::max() - digit) / 10) return false;
    level = level * 10 + digit;
    ++i;
  }
  if (i == level_start) return false;
  size_t after = skip_spaces(s, i);
  if (after == i || after == n) return false;
  i = after;
  if (s[i] == '@') {
    size_t close = s.find('@', i + 1);
    if (close == std::string_view::npos || close == i + 1) return false;
    f.xref = s.substr(i, close + 1 - i);
    i = close + 1;
    after = i < n ? skip_spaces(s, i) : i;
    if (after == i) return false;
    i = after;
  } else {
    f.xref = {};
  }
  size_t tag_start = i;
  while (i < n && is_tag_char(byte_at(s, i))) ++i;
  if (i == tag_start) return false;
  f.tag = s.substr(tag_start, i - tag_start);
  if (i == n) {
    f.value = {};
  } else {
    // Exactly one delimiter: every further character, blanks included, belongs to the value (a note split
    // with CONC before a blank keeps it).
    size_t delimiter = space_len(s, i);
    if (delimiter == 0) return false;
    f.value = s.substr(i + delimiter);
  }
  f.level = level;
  return true;
}

std::string place(size_t line_number, std::string_view file) {
  std::string out = " at line " + std::to_string(line_number);
  if (!file.empty()) {
    out += " of ";
    out += file;
  }
  return out;
}

core::InvalidValue invalid_line(std::string_view line, size_t line_number, std::string_view file) {
  return core::InvalidValue("invalid GEDCOM line: '" + std::string(line) + "'" + place(line_number, file));
}

namespace {

size_t count_starts_after(std::string_view text, char line_end) {
  size_t count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, line_end, static_cast<size_t>(end - p));
    if (!hit) break;
    p = static_cast<const char*>(hit) + 1;
    if (p < end && *p == '0') ++count;
  }
  return count;
}

}  // namespace

size_t count_record_starts(std::string_view text) {
  size_t first = text.starts_with('0') ? 1 : 0;
  size_t after_lf = count_starts_after(text, '\n');
  // Files with carriage returns alone as line ends have no line feed to count after.
  size_t count = first + (after_lf ? after_lf : count_starts_after(text, '\r'));
  // Real records run to hundreds of bytes; text made of tiny "0" lines (which may not even parse)
  // must not reserve far more than the text itself.
  return std::min(count, text.size() / 16);
}

void check_utf8(std::string_view text) {
  size_t bad = first_invalid_utf8(text);
  if (bad != std::string_view::npos) {
    throw core::InvalidValue("GEDCOM text is not valid UTF-8 at byte " + std::to_string(bad) + " (line " +
                             std::to_string(count_lines(text.substr(0, bad)) + 1) + ")");
  }
}

// Read a whole file in one pass (sized from the file, so it is neither regrown nor copied).
FileText read_tree_file(const std::filesystem::path& path) {
  FileText text;
  text.text_ = core::read_file(path);
  return text;
}

}  // namespace gedcom_detail

using namespace gedcom_detail;

void scan_gedcom_text(std::string_view text, const std::function<void(const GedcomFields&)>& on_line,
                      const GedcomScanOptions& options) {
  if (!options.lenient) check_utf8(text);
  scan_text(text, {}, options.lenient, on_line);
}

GedcomSourceEncoding scan_gedcom_file(const std::filesystem::path& path,
                                      const std::function<void(const GedcomFields&)>& on_line,
                                      const GedcomScanOptions& options) {
  return scan_file(path, options, on_line);
}

GedcomLine parse_line(std::string_view raw) {
  std::string_view line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) throw core::InvalidValue("empty GEDCOM line");
  // One line has no other line to name.
  if (size_t bad = first_invalid_utf8(line); bad != std::string_view::npos) {
    throw core::InvalidValue("GEDCOM text is not valid UTF-8 at byte " + std::to_string(bad));
  }
  Fields fields;
  // A line break inside the cross-reference or value would split the line when written.
  if (!scan_line(line, fields) || contains_break(fields.xref) || contains_break(fields.value)) {
    throw core::InvalidValue("invalid GEDCOM line: '" + std::string(line) + "'");
  }
  return make_line(fields);
}

GedcomDocument parse_gedcom(std::string_view text) {
  check_utf8(text);
  TreeBuilder builder(count_record_starts(text));
  scan_text(text, {}, false, [&](const Fields& f) { builder.add(f); });
  return builder.finish();
}

GedcomDocument load_gedcom(const std::filesystem::path& path) {
  std::error_code ec;
  // The record list is sized from the file's length: about one record in a few hundred bytes.
  auto size = std::filesystem::file_size(path, ec);
  TreeBuilder builder(ec ? 0 : static_cast<size_t>(size / 256), path.string());
  scan_file(path, GedcomScanOptions{}, [&](const Fields& f) { builder.add(f); });
  return builder.finish();
}

}  // namespace vesk::truth
