#include "share/detail.hpp"

#include "core/fs.hpp"
#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"
#include "truth/gedcom_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::share::detail {

namespace {

// Where the valid range of the second byte of a sequence differs from 80..BF (overlongs, surrogates,
// code points past U+10FFFF), as in the Unicode table of well-formed byte sequences.
struct Lead {
  int need = -1;  // continuation bytes that follow; -1 for a byte that cannot start a sequence
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Decode bytes; with `final` false a sequence cut at the end is returned through `rest` instead.
void decode_into(std::string_view s, std::string& out, bool final, std::string& rest) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Copy runs of ASCII eight bytes at a time.
    size_t run = i;
    while (run + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + run, 8);
      if (word & 0x8080808080808080ULL) break;
      run += 8;
    }
    while (run < n && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      if (i >= n) break;
    }
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead.need < 0) {
      out.append(REPLACEMENT);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    bool cut = false;
    while (got < lead.need) {
      if (j >= n) {
        cut = true;
        break;
      }
      auto c = static_cast<unsigned char>(s[j]);
      unsigned char lo = got == 0 ? lead.lo : 0x80;
      unsigned char hi = got == 0 ? lead.hi : 0xBF;
      if (c < lo || c > hi) break;
      ++j;
      ++got;
    }
    if (got == lead.need) {
      out.append(s.substr(i, j - i));
    } else if (cut && !final) {
      rest.assign(s.substr(i));
      return;
    } else {
      out.append(REPLACEMENT);
    }
    i = j;
  }
}



// Byte classes for the line splitter: 0 ordinary, 1 a one-byte break, 2 CR, 3 a lead byte of a
// multi-byte break (U+0085 is C2 85, U+2028 and U+2029 are E2 80 A8/A9).
constexpr std::array<unsigned char, 256> BREAK_CLASS = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char b : {'\n', '\x0b', '\x0c', '\x1c', '\x1d', '\x1e'}) t[b] = 1;
  t['\r'] = 2;
  t[0xC2] = 3;
  t[0xE2] = 3;
  return t;
}();

}  // namespace

void Utf8Decoder::decode(std::string_view piece, std::string& out) {
  std::string rest;
  if (!carry_.empty()) {
    // A sequence was cut at the end of the last piece (rare): decode it together with this one.
    std::string joined = std::move(carry_);
    carry_.clear();
    joined.append(piece);
    decode_into(joined, out, false, rest);
  } else {
    decode_into(piece, out, false, rest);
  }
  carry_ = std::move(rest);
}

void Utf8Decoder::finish(std::string& out) {
  std::string rest;
  decode_into(carry_, out, true, rest);
  carry_.clear();
}

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::string rest;
  decode_into(bytes, out, true, rest);
  return out;
}

namespace {

// True when a run of bytes holds nothing but printable ASCII and tab, so no line break can hide in it.
bool plain_ascii(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A byte below 0x20 (ignoring tab) or from 0x80 up marks the word.
    uint64_t low = (w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL;
    if ((w & 0x8080808080808080ULL) || low) {
      for (size_t k = 0; k < 8; ++k) {
        auto c = static_cast<unsigned char>(p[i + k]);
        if (c >= 0x80 || (c < 0x20 && c != '\t')) return false;
      }
    }
  }
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

}  // namespace

void LineSplitter::feed(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (skip_lf_ && n > 0) {
    if (text[0] == '\n') i = 1;
    skip_lf_ = false;
  }
  size_t start = i;
  auto emit = [&](size_t end) {
    if (partial_.empty()) {
      sink_(text.substr(start, end - start));
    } else {
      partial_.append(text.substr(start, end - start));
      sink_(partial_);
      partial_.clear();
    }
  };
  while (i < n) {
    // Most text is plain lines ended by LF: find the LF and check the stretch before it in one go.
    const void* lf = std::memchr(text.data() + i, '\n', n - i);
    const size_t stop = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) : n;
    if (plain_ascii(text.data() + i, stop - i)) {
      if (!lf) {
        i = n;
        break;
      }
      emit(stop);
      start = i = stop + 1;
      continue;
    }
    // Another break may come first: walk byte by byte through the LF.
    const size_t end = lf ? stop + 1 : n;
    while (i < end) {
      unsigned char cls = BREAK_CLASS[static_cast<unsigned char>(text[i])];
      if (cls == 0) {
        ++i;
      } else if (cls == 1) {
        emit(i);
        start = ++i;
      } else if (cls == 2) {
        emit(i);
        ++i;
        if (i < n) {
          if (text[i] == '\n') ++i;
        } else {
          skip_lf_ = true;
        }
        start = i;
      } else {
        auto b1 = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
        auto b2 = i + 2 < n ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (text[i] == '\xC2' && b1 == 0x85) {
          emit(i);
          start = i += 2;
        } else if (text[i] == '\xE2' && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) {
          emit(i);
          start = i += 3;
        } else {
          ++i;
        }
      }
    }
  }
  partial_.append(text.substr(start));
}

void LineSplitter::finish() {
  if (!partial_.empty()) sink_(partial_);
  partial_.clear();
  skip_lf_ = false;
}

std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  splitter.feed(text);
  splitter.finish();
  return lines;
}

void for_each_file_line(const fs::path& path, const LineSplitter::Sink& sink) {
  Utf8Decoder decoder;
  LineSplitter splitter(sink);
  std::string decoded;
  core::read_chunks(
      path,
      [&](std::string_view piece) {
        decoded.clear();
        decoder.decode(piece, decoded);
        splitter.feed(decoded);
      },
      core::ReadLimits{UINT64_MAX, false});
  decoded.clear();
  decoder.finish(decoded);
  splitter.feed(decoded);
  splitter.finish();
}

namespace {

constexpr long long MAX_LEVEL = 999;  // parse_ged_line reads at most three digits of a level
constexpr size_t PIECE = size_t{1} << 20;
// Put after each piece, so that the scanner's next line shows the lines it passed over at the piece's end.
constexpr std::string_view END_MARK = "0 END\n";

// True for well-formed UTF-8. A multi-byte sequence never holds an ASCII byte, so each run of other bytes is
// checked on its own and plain text is passed over eight bytes at a time.
bool well_formed(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    for (uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    size_t j = i;
    while (j < n && static_cast<unsigned char>(p[j]) >= 0x80) ++j;
    if (j > i && !core::is_valid_utf8(s.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

// Scans text with the tree's scanner, read leniently, one piece at a time. The handler's line(fields, utf8)
// gets each line (utf8: the whole piece is well-formed UTF-8, else the fields hold the bytes as they are);
// skipped() stands for each line the scanner passed over (blank, or outside the grammar).
class PieceScanner {
 public:
  // Scan one piece that ends at a line end (or the end of the input).
  template <typename Handler>
  void scan(std::string_view piece, Handler& handler) {
    text_.assign(piece);
    if (!text_.empty() && text_.back() != '\n' && text_.back() != '\r') text_.push_back('\n');
    const size_t mark_at = text_.size();
    const bool utf8 = well_formed(text_);
    text_.append(END_MARK);
    size_t last = 0;
    truth::scan_gedcom_text(
        text_,
        [&](const truth::GedcomFields& f) {
          for (size_t n = last + 1; n < f.line_number; ++n) handler.skipped();
          last = f.line_number;
          if (f.tag.data() < text_.data() + mark_at) handler.line(f, utf8);
        },
        {.lenient = true});
  }

 private:
  std::string text_;
};

// Read a file a piece at a time, each piece ending after a line feed, and scan each.
template <typename Handler>
void scan_file(const fs::path& path, Handler& handler) {
  PieceScanner scanner;
  std::string pending;
  // Scan once at least a piece is gathered, up to its last line feed; a line longer than that waits for its end.
  auto scan_whole_lines = [&](bool at_end) {
    size_t cut = pending.size();
    if (!at_end) {
      const size_t lf = pending.rfind('\n');
      if (lf == std::string::npos) return;
      cut = lf + 1;
    }
    if (cut == 0) return;
    scanner.scan(std::string_view(pending.data(), cut), handler);
    pending.erase(0, cut);
  };
  core::read_chunks(
      path,
      [&](std::string_view piece) {
        pending.append(piece);
        if (pending.size() >= PIECE) scan_whole_lines(false);
      },
      core::ReadLimits{UINT64_MAX, false});
  scan_whole_lines(true);
}

// Write the fields of a line back as one line of text: "level [xref] tag [value]".
void rebuild_line(const truth::GedcomFields& f, std::string& line) {
  char digits[24];
  line.assign(digits, std::to_chars(digits, digits + sizeof digits, f.level).ptr);
  line.push_back(' ');
  if (!f.xref.empty()) {
    line.append(f.xref);
    line.push_back(' ');
  }
  // A tag is read as its upper-case form: a lower-case "indi" is an individual, never an unknown record.
  for (char c : f.tag) line.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c);
  if (!f.value.empty()) {
    line.push_back(' ');
    line.append(f.value);
  }
}

// Hands on each line as one line of text, ill-formed UTF-8 replaced; a line the scanner passed over keeps its
// place as an empty line, so that nothing of it reaches a site.
struct LineHandler {
  const LineSplitter::Sink& sink;
  std::string text{};

  void line(const truth::GedcomFields& f, bool utf8) {
    rebuild_line(f, text);
    if (utf8 || well_formed(text)) {
      sink(text);
    } else {
      sink(decode_utf8_replace(text));
    }
  }
  void skipped() { sink(std::string_view()); }
};

// Hands on each line's fields as parse_ged_line finds them in the line text LineHandler gives.
struct FieldsHandler {
  const std::function<void(const GedLine&)>& sink;
  std::string text{};
  std::string tag{};

  void line(const truth::GedcomFields& f, bool utf8) {
    if (f.level <= MAX_LEVEL && (utf8 || (well_formed(f.xref) && well_formed(f.value)))) {
      GedLine g;
      g.level = static_cast<int>(f.level);
      g.xref = f.xref;
      g.tag = f.tag;
      if (std::any_of(f.tag.begin(), f.tag.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        tag.clear();
        for (char c : f.tag) tag.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c);
        g.tag = tag;
      }
      g.value = f.value;
      sink(g);
      return;
    }
    // Rare: take the line text apart as the line readers do, so that both see the same fields.
    rebuild_line(f, text);
    if (!well_formed(text)) text = decode_utf8_replace(text);
    sink(parse_ged_line(text));
  }
  void skipped() {}
};

}  // namespace

void for_each_gedcom_line(const fs::path& path, const LineSplitter::Sink& sink) {
  LineHandler handler{sink};
  scan_file(path, handler);
}

void for_each_gedcom_text_line(std::string_view text, const LineSplitter::Sink& sink) {
  LineHandler handler{sink};
  PieceScanner().scan(text, handler);
}

void for_each_ged_line(const fs::path& path, const std::function<void(const GedLine&)>& sink) {
  FieldsHandler handler{sink};
  scan_file(path, handler);
}

std::string strip(std::string_view text) { return std::string(core::trim_unicode(text)); }

std::string lower(std::string_view text) { return core::lower_utf8(text); }

std::string first_code_points(std::string_view text, size_t n) { return std::string(core::first_characters(text, n)); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = core::next_code_point(text, pos);
    if (core::is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(before, pos - before));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace vesk::share::detail
