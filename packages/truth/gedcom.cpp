#include "truth/gedcom.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

namespace vesk::truth {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Return the byte length of the white-space character at i, or 0. The set is what a Unicode-aware
// regex \s matches: ASCII tab to carriage return and blank, U+0085, U+00A0, U+1680, U+180E,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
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

size_t skip_spaces(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t k = space_len(s, i);
    if (k == 0) break;
    i += k;
  }
  return i;
}

bool is_blank(std::string_view s) { return skip_spaces(s, 0) == s.size(); }

// Bytes that may start a line break: LF, VT, FF, CR, U+001C-U+001E, and the lead bytes of
// U+0085 (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> BREAK_LEAD = [] {
  std::array<bool, 256> t{};
  for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[b] = true;
  return t;
}();

// Return the byte length of the line break at i (CR LF counts as one), or 0.
size_t break_len(std::string_view s, size_t i) {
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
size_t find_line_end(std::string_view s, size_t pos, size_t& next) {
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

bool contains_break(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (BREAK_LEAD[byte_at(s, i)] && break_len(s, i)) return true;
  }
  return false;
}

// Return the offset of the first byte that is not part of well-formed UTF-8, or npos. A multi-byte
// sequence never holds an ASCII byte, so each run of non-ASCII bytes is checked on its own.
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

bool is_tag_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_valid_tag(std::string_view tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    if (!is_tag_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct Fields {
  long long level = 0;
  std::string_view xref;
  std::string_view tag;
  std::string_view value;
};

// Match one line (no line end) against the grammar: level, white space, optional "@...@" and
// white space, tag, then optional white space and the value to the end of the line.
bool scan_line(std::string_view s, Fields& f) {
  size_t n = s.size();
  size_t i = 0;
  long long level = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    int digit = s[i] - '0';
    // A level beyond the integer range is not a line this reader can hold.
    if (level > (std::numeric_limits<long long>::max() - digit) / 10) return false;
    level = level * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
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
    after = skip_spaces(s, i);
    if (after == i) return false;
    f.value = s.substr(after);
  }
  f.level = level;
  return true;
}

GedcomLine make_line(const Fields& f) {
  return GedcomLine{f.level, std::string(f.xref), std::string(f.tag), std::string(f.value), {}};
}

// Construct the line in place at the end of a list; every string gets exactly its own length.
void append_line(std::vector<GedcomLine>& lines, const Fields& f) {
  // Built as an aggregate and moved in: parenthesised aggregate initialisation is not in every compiler.
  lines.push_back(make_line(f));
}

// Count the lines that may open a record (a "0" at the start of a line), so the record list is
// allocated once: regrowing a list of that size would copy it and churn the allocator.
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

size_t count_record_starts(std::string_view text) {
  size_t first = text.starts_with('0') ? 1 : 0;
  size_t after_lf = count_starts_after(text, '\n');
  // Files with carriage returns alone as line ends have no line feed to count after.
  size_t count = first + (after_lf ? after_lf : count_starts_after(text, '\r'));
  // Real records run to hundreds of bytes; text made of tiny "0" lines (which may not even parse)
  // must not reserve far more than the text itself.
  return std::min(count, text.size() / 16);
}

core::InvalidValue invalid_line(std::string_view line) {
  return core::InvalidValue("invalid GEDCOM line: '" + std::string(line) + "'");
}

// Tracks the levels of the open lines and enforces the nesting rules shared by every reader.
class OpenLines {
 public:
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
                               std::string(f.tag));
    }
    // Nesting is bounded so that copying and destroying the tree cannot exhaust the stack.
    if (depth >= GEDCOM_MAX_DEPTH) {
      throw core::InvalidValue("GEDCOM line nested deeper than " + std::to_string(GEDCOM_MAX_DEPTH) +
                               " levels: " + std::string(f.tag));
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
  std::vector<long long> levels_;
};

// Builds the tree with every children list allocated once at its final size: the children of each
// open line gather in a per-depth scratch list and move into place when the line closes.
class TreeBuilder {
 public:
  explicit TreeBuilder(size_t expected_records) { document_.records.reserve(expected_records); }

  void add(const Fields& f) {
    size_t depth = open_.enter(f, [this](size_t closing) { close(closing); });
    if (depth == 0) {
      append_line(document_.records, f);
    } else {
      if (pending_.size() < depth) pending_.resize(depth);
      append_line(pending_[depth - 1], f);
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

// A file's bytes, read into a buffer sized from the file's length and left unfilled until read (zero-filling
// a large tree first costs about as much as reading it), or as core::read_file gave them.
class FileText {
 public:
  std::string_view view() const { return buffer_ ? std::string_view(buffer_.get(), size_) : std::string_view(fallback_); }

  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
  std::string fallback_;
};

// Read a whole regular file in one pass without regrowing (and copying) the buffer. Anything unusual,
// including a file that grew while being read, goes to core::read_file, which reports failures in the
// house wording.
FileText read_tree_file(const std::filesystem::path& path) {
  FileText text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    text.fallback_ = core::read_file(path);
    return text;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    text.fallback_ = core::read_file(path);
    return text;
  }
  const auto size = static_cast<size_t>(st.st_size);
  auto buffer = std::make_unique_for_overwrite<char[]>(size + 1);
  size_t filled = 0;
  // One byte of room beyond the size shows a file that grew meanwhile.
  while (filled <= size) {
    ssize_t n = ::read(fd, buffer.get() + filled, size + 1 - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || filled + static_cast<size_t>(n) > size) {
      text.fallback_ = core::read_file(path);
      return text;
    }
    filled += static_cast<size_t>(n);
  }
  text.buffer_ = std::move(buffer);
  text.size_ = filled;
  return text;
}

void check_utf8(std::string_view text) {
  size_t bad = first_invalid_utf8(text);
  if (bad != std::string_view::npos) {
    throw core::InvalidValue("GEDCOM text is not valid UTF-8 at byte " + std::to_string(bad));
  }
}

// Call on_line with the fields of every line of text already known to be well-formed UTF-8:
// one leading byte-order mark is skipped, blank lines are skipped, an invalid line ends the read.
template <typename OnLine>
void scan_lines(std::string_view text, OnLine&& on_line) {
  size_t pos = text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  Fields fields;
  while (pos < text.size()) {
    size_t next = 0;
    size_t end = find_line_end(text, pos, next);
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    if (line.empty()) continue;
    if (!scan_line(line, fields)) {
      if (is_blank(line)) continue;
      throw invalid_line(line);
    }
    on_line(fields);
  }
}

GedcomDocument parse_checked(std::string_view text) {
  TreeBuilder builder(count_record_starts(text));
  scan_lines(text, [&](const Fields& f) { builder.add(f); });
  return builder.finish();
}

// A file's text, with the reading failures of load_gedcom.
FileText read_checked_file(const std::filesystem::path& path) {
  FileText text = read_tree_file(path);
  size_t bad = first_invalid_utf8(text.view());
  if (bad != std::string_view::npos) {
    throw core::InvalidValue("GEDCOM file is not valid UTF-8 at byte " + std::to_string(bad) + ": " +
                             path.string());
  }
  return text;
}

std::optional<std::string> rewrite_checked(std::string_view text, std::string_view xref,
                                           const std::function<void(GedcomLine&)>& edit);
void format_checked(std::string_view text, const std::function<void(std::string_view)>& out);

// Visit every line depth first without recursion, so any depth is safe.
template <typename Visit>
void walk(const std::vector<GedcomLine>& records, Visit&& visit) {
  std::vector<std::pair<const std::vector<GedcomLine>*, size_t>> stack;
  stack.emplace_back(&records, 0);
  while (!stack.empty()) {
    auto& [lines, index] = stack.back();
    if (index == lines->size()) {
      stack.pop_back();
      continue;
    }
    const GedcomLine& line = (*lines)[index++];
    visit(line);
    if (!line.children.empty()) stack.emplace_back(&line.children, 0);
  }
}

// Room for any long long in decimal, sign included.
constexpr size_t LEVEL_CHARS = 24;

size_t line_size(const GedcomLine& line) {
  char buf[LEVEL_CHARS];
  size_t size = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, line.level).ptr - buf);
  if (line.has_xref()) size += 1 + line.xref.size();
  size += 1 + line.tag.size();
  if (!line.value.empty()) size += 1 + line.value.size();
  return size;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_line(char* out, const GedcomLine& line) {
  out = std::to_chars(out, out + LEVEL_CHARS, line.level).ptr;
  if (line.has_xref()) {
    *out++ = ' ';
    out = put(out, line.xref);
  }
  *out++ = ' ';
  out = put(out, line.tag);
  if (!line.value.empty()) {
    *out++ = ' ';
    out = put(out, line.value);
  }
  return out;
}

// Append the lines and their children, each ended by a line feed, growing the text once.
void append_formatted(std::string& out, const std::vector<GedcomLine>& lines) {
  size_t total = 0;
  walk(lines, [&](const GedcomLine& line) { total += line_size(line) + 1; });
  size_t start = out.size();
  out.resize(start + total);
  char* p = out.data() + start;
  walk(lines, [&](const GedcomLine& line) {
    p = put_line(p, line);
    *p++ = '\n';
  });
}

// Append one line as read, in written form, ended by a line feed.
void append_fields(std::string& out, const Fields& f) {
  char level[LEVEL_CHARS];
  out.append(level, static_cast<size_t>(std::to_chars(level, level + sizeof level, f.level).ptr - level));
  if (!f.xref.empty()) {
    out.push_back(' ');
    out.append(f.xref);
  }
  out.push_back(' ');
  out.append(f.tag);
  if (!f.value.empty()) {
    out.push_back(' ');
    out.append(f.value);
  }
  out.push_back('\n');
}

// format_gedcom(parse_gedcom(text)) for text known to be UTF-8, line by line with no tree and handed
// out a piece at a time: the same checks and the same written form in a fraction of the time and memory.
void format_checked(std::string_view text, const std::function<void(std::string_view)>& out) {
  constexpr size_t PIECE = 1 << 20;
  std::string piece;
  piece.reserve(PIECE + 4096);
  OpenLines open;
  scan_lines(text, [&](const Fields& f) {
    open.enter(f, [](size_t) {});
    append_fields(piece, f);
    if (piece.size() >= PIECE) {
      out(piece);
      piece.clear();
    }
  });
  if (!piece.empty()) out(piece);
}

// A value or tag written into the tree must read back as the same single line.
void check_fact_value(std::string_view value) {
  if (!core::is_valid_utf8(value)) throw core::InvalidValue("GEDCOM value is not valid UTF-8");
  if (contains_break(value)) {
    throw core::InvalidValue("GEDCOM value must not contain a line break: '" + std::string(value) + "'");
  }
}

long long level_below(long long level, std::string_view tag) {
  if (level == std::numeric_limits<long long>::max()) {
    throw core::InvalidValue("GEDCOM line level too large for a nested line: " + std::string(tag));
  }
  return level + 1;
}

bool has_content(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

const GedcomLine* GedcomLine::child(std::string_view child_tag) const {
  for (const GedcomLine& c : children) {
    if (c.tag == child_tag) return &c;
  }
  return nullptr;
}

GedcomLine* GedcomLine::child(std::string_view child_tag) {
  for (GedcomLine& c : children) {
    if (c.tag == child_tag) return &c;
  }
  return nullptr;
}

std::vector<const GedcomLine*> GedcomLine::children_of(std::string_view child_tag) const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& c : children) {
    if (c.tag == child_tag) found.push_back(&c);
  }
  return found;
}

const GedcomLine* GedcomDocument::find_record(std::string_view xref) const {
  for (const GedcomLine& r : records) {
    if (r.has_xref() && r.xref == xref) return &r;
  }
  return nullptr;
}

GedcomLine* GedcomDocument::find_record(std::string_view xref) {
  for (GedcomLine& r : records) {
    if (r.has_xref() && r.xref == xref) return &r;
  }
  return nullptr;
}

std::vector<const GedcomLine*> GedcomDocument::individuals() const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& r : records) {
    if (r.tag == "INDI") found.push_back(&r);
  }
  return found;
}

std::vector<const GedcomLine*> GedcomDocument::families() const {
  std::vector<const GedcomLine*> found;
  for (const GedcomLine& r : records) {
    if (r.tag == "FAM") found.push_back(&r);
  }
  return found;
}

std::vector<std::string> GedcomDocument::xrefs(std::optional<std::string_view> tag) const {
  std::vector<std::string> found;
  for (const GedcomLine& r : records) {
    if (r.has_xref() && (!tag || r.tag == *tag)) found.push_back(r.xref);
  }
  return found;
}

GedcomLine parse_line(std::string_view raw) {
  std::string_view line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) throw core::InvalidValue("empty GEDCOM line");
  check_utf8(line);
  Fields fields;
  // A line break inside the cross-reference or value would split the line when written.
  if (!scan_line(line, fields) || contains_break(fields.xref) || contains_break(fields.value)) {
    throw invalid_line(line);
  }
  return make_line(fields);
}

GedcomDocument parse_gedcom(std::string_view text) {
  check_utf8(text);
  return parse_checked(text);
}

GedcomDocument load_gedcom(const std::filesystem::path& path) { return parse_checked(read_checked_file(path).view()); }

void write_gedcom_formatted(const std::filesystem::path& path, const std::function<void(std::string_view)>& out) {
  format_checked(read_checked_file(path).view(), out);
}

std::string load_gedcom_formatted(const std::filesystem::path& path) {
  std::string text;
  write_gedcom_formatted(path, [&](std::string_view piece) { text.append(piece); });
  return text;
}

std::optional<std::string> rewrite_record_in_file(const std::filesystem::path& path, std::string_view xref,
                                                  const std::function<void(GedcomLine&)>& edit) {
  return rewrite_checked(read_checked_file(path).view(), xref, edit);
}

std::string format_line(const GedcomLine& line) {
  std::string out(line_size(line), '\0');
  put_line(out.data(), line);
  return out;
}

std::vector<const GedcomLine*> iter_lines(const GedcomDocument& document) {
  size_t count = 0;
  walk(document.records, [&](const GedcomLine&) { ++count; });
  std::vector<const GedcomLine*> lines;
  lines.reserve(count);
  walk(document.records, [&](const GedcomLine& line) { lines.push_back(&line); });
  return lines;
}

std::string format_gedcom(const GedcomDocument& document) {
  std::string out;
  append_formatted(out, document.records);
  return out;
}

std::optional<std::string> rewrite_record(std::string_view text, std::string_view xref,
                                          const std::function<void(GedcomLine&)>& edit) {
  check_utf8(text);
  return rewrite_checked(text, xref, edit);
}

namespace {

std::optional<std::string> rewrite_checked(std::string_view text, std::string_view xref,
                                           const std::function<void(GedcomLine&)>& edit) {
  std::string out;
  // The written form is never longer than the text, apart from a final line feed and the edit.
  out.reserve(text.size() + 4096);
  OpenLines open;
  std::optional<TreeBuilder> record;  // the record to edit, while its lines are read
  std::optional<GedcomDocument> target;
  size_t target_at = 0;
  bool found = false;
  auto finish_record = [&] {
    target = record->finish();
    record.reset();
    target_at = out.size();
  };
  auto ignore_close = [](size_t) {};
  scan_lines(text, [&](const Fields& f) {
    if (record && f.level != 0) {
      record->add(f);
      return;
    }
    if (record) finish_record();
    size_t depth = open.enter(f, ignore_close);
    if (depth == 0 && !found && !f.xref.empty() && f.xref == xref) {
      found = true;
      record.emplace(1);
      record->add(f);
      return;
    }
    append_fields(out, f);
  });
  if (record) finish_record();
  if (!found) return std::nullopt;
  // The edit comes once the whole text has read well, so failures come in the same order as
  // when loading the tree and then editing it.
  edit(target->records.front());
  std::string piece;
  append_formatted(piece, target->records);
  out.insert(target_at, piece);
  return out;
}

}  // namespace

void write_gedcom_raw(const std::filesystem::path& path, const GedcomDocument& document) {
  core::write_file_atomic(path, format_gedcom(document));
}

std::optional<std::string> get_name(const GedcomLine& indi) {
  const GedcomLine* name = indi.child("NAME");
  if (!name) return std::nullopt;
  return name->value;
}

const GedcomLine* find_fact(const GedcomLine& indi, std::string_view tag) { return indi.child(tag); }

GedcomLine& set_or_update_fact(GedcomLine& indi, std::string_view tag, const std::optional<std::string>& date,
                               const std::optional<std::string>& place, const std::optional<std::string>& note,
                               const std::optional<std::string>& type_value) {
  const std::pair<const char*, const std::optional<std::string>*> subs[] = {
      {"DATE", &date}, {"PLAC", &place}, {"NOTE", &note}, {"TYPE", &type_value}};
  // Everything is checked before anything changes, so a refused edit leaves the record as it was.
  if (!is_valid_tag(tag)) throw core::InvalidValue("invalid GEDCOM tag: '" + std::string(tag) + "'");
  for (const auto& [sub_tag, value] : subs) {
    if (has_content(*value)) check_fact_value(**value);
  }
  GedcomLine* fact = indi.child(tag);
  long long fact_level = fact ? fact->level : level_below(indi.level, indi.tag);
  long long sub_level = level_below(fact_level, tag);
  if (!fact) {
    indi.children.push_back(GedcomLine{fact_level, {}, std::string(tag), {}, {}});
    fact = &indi.children.back();
  }
  for (const auto& [sub_tag, value] : subs) {
    if (!has_content(*value)) continue;
    if (GedcomLine* existing = fact->child(sub_tag)) {
      existing->value = **value;
    } else {
      fact->children.push_back(GedcomLine{sub_level, {}, sub_tag, **value, {}});
    }
  }
  return *fact;
}

std::string iso_date_to_gedcom(std::string_view iso) {
  static constexpr const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  size_t start = skip_spaces(iso, 0);
  size_t end = iso.size();
  // Trim from the right: step back over whole white-space characters.
  while (end > start) {
    size_t k = end - 1;
    while (k > start && (byte_at(iso, k) & 0xC0) == 0x80) --k;
    if (space_len(iso, k) != end - k) break;
    end = k;
  }
  std::string_view text = iso.substr(start, end - start);

  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t dash = text.find('-', from);
    parts.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  auto all_digits = [](std::string_view p) {
    if (p.empty()) return false;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // Leading zeros go; an all-zero number stays "0". Works on any length without overflow.
  auto without_zeros = [](std::string_view p) {
    size_t nz = p.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view("0") : p.substr(nz);
  };
  if (parts.size() < 2 || parts.size() > 3) return std::string(text);
  for (std::string_view p : parts) {
    if (!all_digits(p)) return std::string(text);
  }
  std::string_view month = without_zeros(parts[1]);
  int month_number = month.size() <= 2 ? std::stoi(std::string(month)) : 0;
  if (month_number < 1 || month_number > 12) return std::string(text);
  std::string out;
  if (parts.size() == 3) {
    out.append(without_zeros(parts[2]));
    out.push_back(' ');
  }
  out.append(MONTHS[month_number - 1]);
  out.push_back(' ');
  out.append(parts[0]);
  return out;
}

}  // namespace vesk::truth
