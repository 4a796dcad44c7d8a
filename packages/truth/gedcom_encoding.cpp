// Character sets of GEDCOM files: which one a file is in, and its conversion to UTF-8.

#include "core/text.hpp"
#include "truth/gedcom_internal.hpp"

#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace vesk::truth {

namespace gedcom_detail {

namespace {

constexpr char32_t NONE = 0;

// ANSEL (MARC-8 Latin) bytes 0xA1-0xCF that stand for a spacing character, with the additions GEDCOM makes
// (0xBE, 0xBF, 0xCD-0xCF) and those MARC-8 made later (0xC7 sharp s, 0xC8 euro sign).
constexpr char32_t ANSEL_SPACING[0x30] = {
    NONE,   0x0141, 0x00D8, 0x0110, 0x00DE, 0x00C6, 0x0152, 0x02B9,  // A0-A7
    0x00B7, 0x266D, 0x00AE, 0x00B1, 0x01A0, 0x01AF, 0x02BC, NONE,    // A8-AF
    0x02BB, 0x0142, 0x00F8, 0x0111, 0x00FE, 0x00E6, 0x0153, 0x02BA,  // B0-B7
    0x0131, 0x00A3, 0x00F0, NONE,   0x01A1, 0x01B0, 0x25A1, 0x25A0,  // B8-BF
    0x00B0, 0x2113, 0x2117, 0x00A9, 0x266F, 0x00BF, 0x00A1, 0x00DF,  // C0-C7
    0x20AC, NONE,   NONE,   NONE,   NONE,   0x0065, 0x006F, 0x00DF,  // C8-CF
};

// ANSEL bytes 0xE0-0xFE: combining marks, written before the letter they belong to.
constexpr char32_t ANSEL_COMBINING[0x20] = {
    0x0309, 0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307,  // E0-E7
    0x0308, 0x030C, 0x030A, 0xFE20, 0xFE21, 0x0315, 0x030B, 0x0310,  // E8-EF
    0x0327, 0x0328, 0x0323, 0x0324, 0x0325, 0x0333, 0x0332, 0x0326,  // F0-F7
    0x031C, 0x032E, 0xFE22, 0xFE23, NONE,   NONE,   0x0313, NONE,    // F8-FF
};

// MARC-8 control bytes in 0x80-0x9F that have a meaning: non-sorting begin and end, joiner and non-joiner.
char32_t ansel_control(unsigned char b) {
  switch (b) {
    case 0x88:
      return 0x0098;
    case 0x89:
      return 0x009C;
    case 0x8D:
      return 0x200D;
    case 0x8E:
      return 0x200C;
    default:
      return NONE;
  }
}

struct Composition {
  char32_t base;
  char32_t mark;
  char32_t composed;
};

// Every Latin precomposed letter a base letter and one ANSEL mark make, sorted by base and mark: enough to
// bring what ANSEL can write into normalisation form C.
constexpr Composition COMPOSITIONS[] = {
#include "truth/gedcom_compositions.inc"
};

char32_t compose(char32_t base, char32_t mark) {
  const Composition* end = std::end(COMPOSITIONS);
  const Composition* it = std::lower_bound(std::begin(COMPOSITIONS), end, Composition{base, mark, 0},
                                           [](const Composition& a, const Composition& b) {
                                             return a.base != b.base ? a.base < b.base : a.mark < b.mark;
                                           });
  return it != end && it->base == base && it->mark == mark ? it->composed : NONE;
}

constexpr size_t MAX_MARKS = 8;

// Append a base letter with the marks read before it: composed as far as precomposed letters go, the rest after.
void append_with_marks(std::string& out, char32_t base, const char32_t* marks, size_t count) {
  size_t i = 0;
  for (; i < count; ++i) {
    char32_t composed = compose(base, marks[i]);
    if (composed == NONE) break;
    base = composed;
  }
  core::append_utf8(out, base);
  for (; i < count; ++i) core::append_utf8(out, marks[i]);
}

size_t convert_ansel(std::string_view in, std::string& out) {
  char32_t marks[MAX_MARKS];
  size_t count = 0;
  auto flush_marks = [&] {
    for (size_t k = 0; k < count; ++k) core::append_utf8(out, marks[k]);
    count = 0;
  };
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    if (count == 0) {
      size_t run = i;
      while (run + 8 <= n && (load8(in.data() + run) & HIGH_BITS) == 0) run += 8;
      while (run < n && byte_at(in, run) < 0x80) ++run;
      if (run > i) {
        out.append(in.substr(i, run - i));
        i = run;
        continue;
      }
    }
    unsigned char b = byte_at(in, i);
    char32_t cp = NONE;
    if (b >= 0xE0) {
      cp = ANSEL_COMBINING[b - 0xE0];
      if (cp == NONE) {
        flush_marks();
        return i;
      }
      // More marks than any letter carries are kept in order, uncomposed.
      if (count == MAX_MARKS) flush_marks();
      marks[count++] = cp;
      ++i;
      continue;
    }
    if (b < 0x80) {
      cp = b;
      // A mark at the end of a line has no letter: it stays on its own.
      if (b == '\n' || b == '\r') flush_marks();
    } else if (b >= 0xA0 && b < 0xD0) {
      cp = ANSEL_SPACING[b - 0xA0];
    } else if (b < 0xA0) {
      cp = ansel_control(b);
    }
    if (cp == NONE) {
      flush_marks();
      return i;
    }
    append_with_marks(out, cp, marks, count);
    count = 0;
    ++i;
  }
  flush_marks();
  return std::string_view::npos;
}

size_t convert_utf16(std::string_view in, std::string& out, bool little_endian) {
  auto unit_at = [&](size_t i) -> char32_t {
    unsigned char a = byte_at(in, i), b = byte_at(in, i + 1);
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  size_t i = 0;
  const size_t n = in.size();
  while (i + 1 < n) {
    char32_t u = unit_at(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      i += 2;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return i;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= n) return i;
      char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return i;
      core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 4;
      continue;
    }
    core::append_utf8(out, u);
    i += 2;
  }
  return i < n ? i : std::string_view::npos;
}

size_t convert_single_byte(std::string_view in, std::string& out, const std::array<std::string, 128>& high) {
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    size_t run = i;
    while (run + 8 <= n && (load8(in.data() + run) & HIGH_BITS) == 0) run += 8;
    while (run < n && byte_at(in, run) < 0x80) ++run;
    out.append(in.substr(i, run - i));
    i = run;
    if (i == n) break;
    const std::string& utf8 = high[byte_at(in, i) - 0x80];
    if (utf8.empty()) return i;
    out.append(utf8);
    ++i;
  }
  return std::string_view::npos;
}

// The UTF-8 of every byte 0x80-0xFF of a single-byte code page as the C library converts it; nothing when the
// library lacks the code page.
std::optional<std::array<std::string, 128>> code_page_table(const std::string& name) {
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<std::string, 128> high;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char buf[8];
    char* in_p = in;
    size_t in_left = 1;
    char* out_p = buf;
    size_t out_left = sizeof buf;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1) && in_left == 0) {
      high[static_cast<size_t>(b - 0x80)] = std::string(buf, static_cast<size_t>(out_p - buf));
    }
  }
  ::iconv_close(cd);
  return high;
}

struct Header {
  std::string char_value;
  std::string vers;
};

std::string trimmed(std::string_view s) { return std::string(core::trim(s)); }

// Read CHAR and its VERS from the header of bytes in a character set that keeps ASCII as it is.
Header read_header(std::string_view bytes) {
  Header header;
  std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 1 << 16));
  size_t pos = 0;
  size_t records = 0;
  bool in_char = false;
  Fields f;
  while (pos < head.size()) {
    size_t end = head.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 1;
    if (!scan_line(line, f)) continue;
    if (f.level == 0 && ++records > 1) break;
    if (f.level == 1 && f.tag == "CHAR") {
      header.char_value = trimmed(f.value);
      in_char = true;
    } else if (in_char && f.level == 2 && f.tag == "VERS") {
      header.vers = trimmed(f.value);
    } else if (f.level <= 1) {
      in_char = false;
    }
  }
  return header;
}

}  // namespace

std::string key_of(std::string_view s) {
  std::string key;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c))) key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return key;
}

namespace {

// A code page number given as the CHAR's VERS ("1250", "CP850"), or empty.
std::string code_page_number(std::string_view vers) {
  std::string digits;
  for (char c : vers) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits.size() >= 3 && digits.size() <= 4 ? digits : std::string();
}

// The character set a declaration names: "UTF-8", "ANSEL", "ASCII", a code page's name for the C library, or
// empty when it names none known.
std::string declared_set(const Header& h) {
  const std::string key = key_of(h.char_value);
  const std::string page = code_page_number(h.vers);
  if (key.empty()) return {};
  if (key == "UTF8" || key == "UNICODE") return "UTF-8";
  if (key == "ANSEL") return "ANSEL";
  if (key == "ASCII" || key == "USASCII") return "ASCII";
  if (key == "ANSI" || key == "IBMWINDOWS" || key == "WINDOWS" || key == "MSWINDOWS") {
    return "CP" + (page.empty() ? std::string("1252") : page);
  }
  if (key == "IBMPC" || key == "IBMDOS" || key == "MSDOS" || key == "DOS" || key == "PC8") {
    return "CP" + (page.empty() ? std::string("437") : page);
  }
  if (key == "MACINTOSH" || key == "MAC" || key == "MACROMAN" || key == "APPLEROMAN") return "MACINTOSH";
  if (key == "LATIN1" || key == "ISO88591") return "ISO-8859-1";
  if (key.starts_with("WINDOWS") && key.size() > 7) return "CP" + key.substr(7);
  return trimmed(h.char_value);  // perhaps a name the C library knows ("CP1250", "ISO-8859-2")
}

bool all_ascii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    if (load8(s.data() + i) & HIGH_BITS) return false;
  }
  for (; i < s.size(); ++i) {
    if (byte_at(s, i) >= 0x80) return false;
  }
  return true;
}

// Which bytes 0x80-0xFF occur.
std::array<bool, 128> high_bytes(std::string_view s) {
  std::array<bool, 128> seen{};
  size_t i = 0;
  while (i < s.size()) {
    while (i + 8 <= s.size() && (load8(s.data() + i) & HIGH_BITS) == 0) i += 8;
    if (i < s.size() && byte_at(s, i) >= 0x80) seen[byte_at(s, i) - 0x80] = true;
    ++i;
  }
  return seen;
}

bool ansel_decodes(const std::array<bool, 128>& seen) {
  for (size_t k = 0; k < 128; ++k) {
    if (!seen[k]) continue;
    unsigned char b = static_cast<unsigned char>(k + 0x80);
    char32_t cp = b >= 0xE0 ? ANSEL_COMBINING[b - 0xE0] : b >= 0xA0 && b < 0xD0 ? ANSEL_SPACING[b - 0xA0]
                                                      : b < 0xA0             ? ansel_control(b)
                                                                             : NONE;
    if (cp == NONE) return false;
  }
  return true;
}

bool table_decodes(const std::array<std::string, 128>& high, const std::array<bool, 128>& seen) {
  for (size_t k = 0; k < 128; ++k) {
    if (seen[k] && high[k].empty()) return false;
  }
  return true;
}

// A UTF-16 text without a byte-order mark shows itself by NULs in every other byte of its ASCII header.
std::optional<Decoder::Kind> utf16_by_nuls(std::string_view bytes) {
  size_t n = std::min<size_t>(bytes.size(), 512) & ~size_t{1};
  if (n < 4) return std::nullopt;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < n; i += 2) {
    even += bytes[i] == '\0';
    odd += bytes[i + 1] == '\0';
  }
  size_t pairs = n / 2;
  if (odd * 2 > pairs && even * 8 < odd) return Decoder::Kind::Utf16LE;
  if (even * 2 > pairs && odd * 8 < even) return Decoder::Kind::Utf16BE;
  return std::nullopt;
}

Decoder single_byte(const Decoder& detected, const std::string& name, std::array<std::string, 128> high) {
  Decoder d = detected;
  d.kind = Decoder::Kind::SingleByte;
  d.name = name;
  d.high = std::move(high);
  return d;
}

}  // namespace

size_t Decoder::convert(std::string_view in, std::string& out) const {
  switch (kind) {
    case Kind::Utf8:
      out.append(in);
      return std::string_view::npos;
    case Kind::Utf16LE:
      return convert_utf16(in, out, true);
    case Kind::Utf16BE:
      return convert_utf16(in, out, false);
    case Kind::Ansel:
      return convert_ansel(in, out);
    case Kind::SingleByte:
      return convert_single_byte(in, out, high);
  }
  return std::string_view::npos;
}

Decoder detect_encoding(std::string_view bytes) {
  Decoder d;
  std::optional<Decoder::Kind> wide;
  if (bytes.starts_with(BYTE_ORDER_MARK)) {
    d.skip = BYTE_ORDER_MARK.size();
  } else if (bytes.starts_with("\xFF\xFE")) {
    wide = Decoder::Kind::Utf16LE;
    d.skip = 2;
  } else if (bytes.starts_with("\xFE\xFF")) {
    wide = Decoder::Kind::Utf16BE;
    d.skip = 2;
  } else {
    wide = utf16_by_nuls(bytes);
  }
  if (wide) {
    d.kind = *wide;
    d.name = *wide == Decoder::Kind::Utf16LE ? "UTF-16LE" : "UTF-16BE";
    return d;
  }
  std::string_view text = bytes.substr(d.skip);
  Header header = read_header(text);
  d.declared = header.char_value;
  // A VERS that names a code page is part of the declaration; one that names a standard ("ANSI Z39.47") is not.
  if (!header.char_value.empty() && !code_page_number(header.vers).empty()) d.declared += " " + header.vers;
  if (first_invalid_utf8(text) == std::string_view::npos) {
    d.known_utf8 = true;
    // Only a declaration of something else makes plain ASCII worth telling apart.
    d.name = !d.declared.empty() && key_of(d.declared) != "UTF8" && all_ascii(text) ? "ASCII" : "UTF-8";
    return d;
  }
  // A byte-order mark or a declaration of UTF-8 (or none at all) leaves the text UTF-8, and its bad bytes fail.
  const std::string set = d.skip ? std::string("UTF-8") : declared_set(header);
  if (set.empty() || set == "UTF-8") return d;
  const std::array<bool, 128> seen = high_bytes(text);
  std::optional<std::array<std::string, 128>> cp1252 = code_page_table("CP1252");
  if (set == "ANSEL") {
    // Some programs declare ANSEL and write the Windows code page; its bytes tell.
    if (!ansel_decodes(seen) && cp1252 && table_decodes(*cp1252, seen)) return single_byte(d, "CP1252", *cp1252);
    d.kind = Decoder::Kind::Ansel;
    d.name = "ANSEL";
    return d;
  }
  if (set == "ASCII") {
    if (cp1252 && table_decodes(*cp1252, seen)) return single_byte(d, "CP1252", *cp1252);
    return single_byte(d, "ASCII", {});
  }
  std::optional<std::array<std::string, 128>> table = code_page_table(set);
  if (!table) return d;  // a character set unknown here: read as UTF-8, which fails on the bad bytes
  return single_byte(d, set, std::move(*table));
}

size_t piece_end(std::string_view bytes, size_t pos, size_t size, size_t unit) {
  const size_t n = bytes.size();
  if (n - pos <= size) return n;
  const size_t limit = pos + size - (size % unit);
  auto unit_is = [&](size_t i, char c) {
    if (unit == 1) return bytes[i] == c;
    // Either byte order: the other byte of an ASCII code unit is NUL.
    return (bytes[i] == c && bytes[i + 1] == '\0') || (bytes[i] == '\0' && bytes[i + 1] == c);
  };
  if (unit == 1) {
    if (const void* lf = ::memrchr(bytes.data() + pos, '\n', limit - pos)) {
      return static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    }
  } else {
    for (size_t i = limit - unit; i > pos; i -= unit) {
      if (unit_is(i, '\n')) return i + unit;
    }
  }
  // Carriage returns alone end the lines: cut after one that no line feed follows.
  for (size_t i = limit - unit; i > pos; i -= unit) {
    if (unit_is(i, '\r') && !unit_is(i + unit, '\n')) return i + unit;
  }
  return n;
}

void fail_undecodable(const Decoder& decoder, size_t byte, size_t line_number, std::string_view file) {
  throw core::InvalidValue("GEDCOM file is not valid " + decoder.name + " at byte " + std::to_string(byte) + ": " +
                           std::string(file) + " (line " + std::to_string(line_number) + ")");
}

}  // namespace gedcom_detail

std::string GedcomSourceEncoding::note() const {
  // The declaration is worth a word only where it names something else than what the bytes were read as.
  std::string said = declared.empty() || gedcom_detail::key_of(declared) == gedcom_detail::key_of(name)
                         ? std::string()
                         : " (declared " + declared + ")";
  if (converted) return "converted from " + name + " to UTF-8" + said;
  if (char_rewritten) {
    return "header CHAR " + (declared.empty() ? std::string("?") : declared) + " set to UTF-8 (the text is " +
           (name == "ASCII" ? "plain ASCII" : name) + ")";
  }
  return {};
}

}  // namespace vesk::truth
