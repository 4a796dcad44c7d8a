#pragma once

// Pieces shared by the GEDCOM reader, writer and character-set code; not part of the package's interface.

#include "core/errors.hpp"
#include "truth/gedcom.hpp"
#include "truth/gedcom_scan.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::truth::gedcom_detail {

using Fields = GedcomFields;

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
inline constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Return the byte length of the white-space character at i, or 0. The set is what a Unicode-aware
// regex \s matches: ASCII tab to carriage return and blank, U+0085, U+00A0, U+1680, U+180E,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
size_t space_len(std::string_view s, size_t i);

inline size_t skip_spaces(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t k = space_len(s, i);
    if (k == 0) break;
    i += k;
  }
  return i;
}

inline bool is_blank(std::string_view s) { return skip_spaces(s, 0) == s.size(); }

// Bytes that may start a line break: LF, VT, FF, CR, U+001C-U+001E, and the lead bytes of
// U+0085 (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
inline constexpr std::array<bool, 256> BREAK_LEAD = [] {
  std::array<bool, 256> t{};
  for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[b] = true;
  return t;
}();

// Return the byte length of the line break at i (CR LF counts as one), or 0.
inline size_t break_len(std::string_view s, size_t i) {
  unsigned char b = byte_at(s, i);
  switch (b) {
    case 0x0D:
      return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return i + 1 < s.size() && byte_at(s, i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return i + 2 < s.size() && byte_at(s, i + 1) == 0x80 &&
                     (byte_at(s, i + 2) == 0xA8 || byte_at(s, i + 2) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// Return where the line starting at pos ends; next receives the start of the following line.
inline size_t find_line_end(std::string_view s, size_t pos, size_t& next) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = pos;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t x = load8(p + i);
      // Flags every byte below 0x20 or above 0x7F (with harmless false alarms); plain
      // printable ASCII, the bulk of any tree, is skipped eight bytes at a time.
      if ((((x - 0x2020202020202020ULL) | x) & HIGH_BITS) == 0) {
        i += 8;
        continue;
      }
    }
    size_t stop = i + 8 < n ? i + 8 : n;
    for (; i < stop; ++i) {
      if (BREAK_LEAD[byte_at(s, i)]) {
        size_t k = break_len(s, i);
        if (k) {
          next = i + k;
          return i;
        }
      }
    }
  }
  next = n;
  return n;
}

// Return how many line ends the text holds, as the scanner counts them (CR LF is one).
size_t count_lines(std::string_view text);

bool contains_break(std::string_view s);

// Return the offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t first_invalid_utf8(std::string_view s);

inline bool is_tag_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_valid_tag(std::string_view tag);

// Match one line (no line end) against the grammar: optional leading white space, the level, white space,
// optional "@...@" and white space, the tag, then one delimiter and the value to the end of the line.
bool scan_line(std::string_view s, Fields& f);

// " at line N" or " at line N of FILE", for the end of a failure message.
std::string place(size_t line_number, std::string_view file);

core::InvalidValue invalid_line(std::string_view line, size_t line_number, std::string_view file);

// Tracks the levels of the open lines and enforces the nesting rules shared by every reader.
class OpenLines {
 public:
  explicit OpenLines(std::string_view file = {}) : file_(file) {}

  // Close the open lines this line ends (innermost first, calling on_close with each one's depth),
  // then open the line and return its depth (0 for a record).
  template <typename OnClose>
  size_t enter(const Fields& f, OnClose&& on_close) {
    while (!levels_.empty() && levels_.back() >= f.level) {
      on_close(levels_.size() - 1);
      levels_.pop_back();
    }
    size_t depth = levels_.size();
    if (depth == 0 && f.level != 0) {
      throw core::InvalidValue("GEDCOM line level " + std::to_string(f.level) + " without parent: " +
                               std::string(f.tag) + place(f.line_number, file_));
    }
    // Nesting is bounded so that copying and destroying the tree cannot exhaust the stack.
    if (depth >= GEDCOM_MAX_DEPTH) {
      throw core::InvalidValue("GEDCOM line nested deeper than " + std::to_string(GEDCOM_MAX_DEPTH) +
                               " levels: " + std::string(f.tag) + place(f.line_number, file_));
    }
    levels_.push_back(f.level);
    return depth;
  }

  template <typename OnClose>
  void close_all(OnClose&& on_close) {
    while (!levels_.empty()) {
      on_close(levels_.size() - 1);
      levels_.pop_back();
    }
  }

 private:
  std::string file_;
  std::vector<long long> levels_;
};

inline GedcomLine make_line(const Fields& f) {
  return GedcomLine{f.level, std::string(f.xref), std::string(f.tag), std::string(f.value), {}};
}

// Builds the tree with every children list allocated once at its final size: the children of each
// open line gather in a per-depth scratch list and move into place when the line closes.
class TreeBuilder {
 public:
  explicit TreeBuilder(size_t expected_records, std::string_view file = {}) : open_(file) {
    document_.records.reserve(expected_records);
  }

  void add(const Fields& f) {
    size_t depth = open_.enter(f, [this](size_t closing) { close(closing); });
    // Built as an aggregate and moved in: every string gets exactly its own length.
    if (depth == 0) {
      document_.records.push_back(make_line(f));
    } else {
      if (pending_.size() < depth) pending_.resize(depth);
      pending_[depth - 1].push_back(make_line(f));
    }
  }

  GedcomDocument finish() {
    open_.close_all([this](size_t closing) { close(closing); });
    return std::move(document_);
  }

 private:
  void close(size_t depth) {
    if (depth >= pending_.size() || pending_[depth].empty()) return;
    GedcomLine& line = depth == 0 ? document_.records.back() : pending_[depth - 1].back();
    std::vector<GedcomLine>& kids = pending_[depth];
    line.children.assign(std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end()));
    kids.clear();
  }

  GedcomDocument document_;
  OpenLines open_;
  std::vector<std::vector<GedcomLine>> pending_;
};

// Count the lines that may open a record, so the record list is allocated once.
size_t count_record_starts(std::string_view text);

// Throw unless the text is UTF-8, naming the byte and the line.
void check_utf8(std::string_view text);

// Call on_line with the fields of every line of UTF-8 text: blank lines are skipped, an invalid line ends the
// read (or is passed over when lenient). line_number counts the lines already read and is carried on.
template <typename OnLine>
void scan_lines(std::string_view text, size_t& line_number, std::string_view file, bool lenient, OnLine&& on_line) {
  Fields fields;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = 0;
    size_t end = find_line_end(text, pos, next);
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    ++line_number;
    if (line.empty()) continue;
    if (!scan_line(line, fields)) {
      if (lenient || is_blank(line)) continue;
      throw invalid_line(line, line_number, file);
    }
    fields.line_number = line_number;
    on_line(fields);
  }
}

// As scan_lines for a whole text known to be UTF-8: one leading byte-order mark is skipped.
template <typename OnLine>
void scan_text(std::string_view text, std::string_view file, bool lenient, OnLine&& on_line) {
  size_t line_number = 0;
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  scan_lines(text, line_number, file, lenient, on_line);
}

// ---- Files and character sets ----

// A file's bytes, read into a buffer sized from the file's length and left unfilled until read (zero-filling
// a large tree first costs about as much as reading it), or as core::read_file gave them.
class FileText {
 public:
  std::string_view view() const { return text_; }

  std::string text_;
};

FileText read_tree_file(const std::filesystem::path& path);

// How a file's bytes become UTF-8.
class Decoder {
 public:
  enum class Kind { Utf8, Utf16LE, Utf16BE, Ansel, SingleByte };

  Kind kind = Kind::Utf8;
  std::string name = "UTF-8";
  std::string declared;
  size_t skip = 0;  // byte-order mark
  bool known_utf8 = false;  // the bytes were already found to be well-formed UTF-8

  size_t unit() const { return kind == Kind::Utf16LE || kind == Kind::Utf16BE ? 2 : 1; }
  bool converts() const { return kind != Kind::Utf8; }

  // Append the UTF-8 of bytes that end at a line end (or the end of the file); return the offset of the first
  // byte that cannot be decoded, or npos.
  size_t convert(std::string_view in, std::string& out) const;

  // The UTF-8 of each byte 0x80-0xFF of a single-byte code page; empty for a byte the code page lacks.
  std::array<std::string, 128> high;
};

// Letters and digits of a character set's name in upper case: "IBM WINDOWS", "ibm-windows" and "IBMWINDOWS" are one.
std::string key_of(std::string_view s);

// Choose the decoder for a file's bytes: byte-order mark, NUL pattern of UTF-16, the header's CHAR (and VERS)
// checked against the bytes.
Decoder detect_encoding(std::string_view bytes);

// Return where the piece of bytes from pos should end: after a line end (a whole number of code units of the
// given width), at most about `size` bytes on, or at the end of the bytes.
size_t piece_end(std::string_view bytes, size_t pos, size_t size, size_t unit);

// Throw the failure for bytes of a file that its character set cannot decode.
[[noreturn]] void fail_undecodable(const Decoder& decoder, size_t byte, size_t line_number, std::string_view file);

// Call on_line for every line of a file in any supported character set; see scan_gedcom_file.
template <typename OnLine>
GedcomSourceEncoding scan_file(const std::filesystem::path& path, const GedcomScanOptions& options, OnLine&& on_line) {
  FileText file = read_tree_file(path);
  std::string_view bytes = file.view();
  Decoder decoder = detect_encoding(bytes);
  GedcomSourceEncoding found{decoder.name, decoder.declared, decoder.converts(), false};
  const std::string file_name = path.string();

  // The header's CHAR must name what the text now is; its VERS qualified the old character set and goes.
  size_t records = 0;
  bool in_head = false;
  bool char_seen = false;
  bool dropping = false;
  long long char_level = 0;
  auto pass = [&](const Fields& f) {
    if (records > 1) {
      on_line(f);
      return;
    }
    if (f.level == 0) {
      in_head = ++records == 1 && f.tag == "HEAD";
      dropping = false;
    } else if (dropping) {
      if (f.level > char_level) return;
      dropping = false;
    }
    if (in_head && f.level == 1 && f.tag == "CHAR" && !char_seen) {
      char_seen = true;
      if (f.value != "UTF-8") {
        found.char_rewritten = true;
        dropping = true;
        char_level = f.level;
        Fields utf8 = f;
        utf8.value = "UTF-8";
        on_line(utf8);
        return;
      }
    }
    on_line(f);
  };

  size_t line_number = 0;
  if (!decoder.converts()) {
    std::string_view text = bytes.substr(decoder.skip);
    if (!options.lenient && !decoder.known_utf8) {
      size_t bad = first_invalid_utf8(text);
      if (bad != std::string_view::npos) {
        fail_undecodable(decoder, decoder.skip + bad, count_lines(text.substr(0, bad)) + 1, file_name);
      }
    }
    scan_lines(text, line_number, file_name, options.lenient, pass);
    return found;
  }
  // Converted a piece at a time, each ending at a line end, so the file is never held twice.
  constexpr size_t PIECE = size_t{1} << 20;
  std::string text;
  size_t pos = decoder.skip;
  while (pos < bytes.size()) {
    size_t end = piece_end(bytes, pos, PIECE, decoder.unit());
    std::string_view piece = bytes.substr(pos, end - pos);
    text.clear();
    size_t done = 0;
    for (;;) {
      size_t bad = decoder.convert(piece.substr(done), text);
      if (bad == std::string_view::npos) break;
      if (!options.lenient) {
        fail_undecodable(decoder, pos + done + bad, line_number + count_lines(text) + 1, file_name);
      }
      text.append("\xEF\xBF\xBD");
      done += bad + decoder.unit();
      if (done >= piece.size()) break;
    }
    scan_lines(text, line_number, file_name, options.lenient, pass);
    pos = end;
  }
  return found;
}

}  // namespace vesk::truth::gedcom_detail
